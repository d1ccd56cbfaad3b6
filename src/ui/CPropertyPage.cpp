// SPDX-License-Identifier: GPL-3.0-or-later
#include "CPropertyPage.h"

#include "DialogBuilder.h"
#include "Resources.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTabWidget>
#include <climits>

CPropertyPage::CPropertyPage(int templateId, const QString& title, QWidget* parent)
    : QWidget(parent)
    , templateId_(templateId)
    , title_(title)
{
    // The minimum size comes from the dialog table when the page is constructed, before any
    // control exists, so a sheet can size pages that have not been created yet.
    if (const DialogTemplate* tmpl = FindDialogTemplate(templateId_))
        setMinimumSize(DialogBuilder(DialogFont()).DialogSize(*tmpl));
}

CPropertyPage::~CPropertyPage() = default;

bool CPropertyPage::Create()
{
    if (created_)
        return true;
    // created_ is set before building and before OnInitDialog, so a nested Create returns true
    // instead of building twice, and a page whose OnInitDialog returns false still counts as
    // created.
    created_ = true;
    if (const DialogTemplate* tmpl = FindDialogTemplate(templateId_)) {
        const DialogBuilder builder(DialogFont());
        items_ = builder.Build(*tmpl, this, AttachedControls());
    }
    return OnInitDialog();
}

void CPropertyPage::Destroy()
{
    // A page that was never created gets no OnDestroy, and a second Destroy does nothing.
    if (!created_ || destroyed_)
        return;
    destroyed_ = true;
    OnDestroy();
}

bool CPropertyPage::OnInitDialog()
{
    // By default, initialising only pushes the members into the freshly built controls.
    return UpdateData(false);
}

void CPropertyPage::OnDestroy() {}

bool CPropertyPage::OnSetActive()
{
    return true;
}

bool CPropertyPage::OnKillActive()
{
    // Leaving the page reads the controls back into the members; it fails only for a page never
    // created.
    return UpdateData(true);
}

bool CPropertyPage::OnApply()
{
    SetModified(false);
    return true;
}

void CPropertyPage::SetModified(bool modified)
{
    // The signal fires only on a real change, so repeated SetModified(true) calls signal once.
    if (modified_ == modified)
        return;
    modified_ = modified;
    emit modifiedChanged(modified);
}

bool CPropertyPage::UpdateData(bool saveAndValidate)
{
    // Before Create there are no controls, so nothing is exchanged and false is returned.
    if (!created_)
        return false;
    DoDataExchange(saveAndValidate);
    return true;
}

void CPropertyPage::DoDataExchange(bool) {}

std::map<int, QWidget*> CPropertyPage::AttachedControls()
{
    return {};
}

QWidget* CPropertyPage::GetDlgItem(int id) const
{
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

void CPropertyPage::DDX_Check(int id, int& value, bool save)
{
    // A missing id, or a control of another type, is skipped and leaves value unchanged.
    auto* b = Item<QAbstractButton>(id);
    if (!b)
        return;
    if (save)
        value = b->isChecked() ? 1 : 0;
    else
        b->setChecked(value != 0);
}

void CPropertyPage::DDX_Radio(int id, bool& value, bool save)
{
    auto* b = Item<QAbstractButton>(id);
    if (!b)
        return;
    // Loading false does not uncheck the button; in a group, the member whose value is true is the
    // one that sets the check.
    if (save)
        value = b->isChecked();
    else if (value)
        b->setChecked(true);
}

void CPropertyPage::DDX_Text(int id, int& value, bool save)
{
    auto* e = Item<QLineEdit>(id);
    if (!e)
        return;
    if (!save) {
        e->setText(QString::number(value));
        return;
    }
    // The edits take digits only; an empty edit reads as 0 and a number too
    // large for 32 bits as the largest one.
    bool ok = false;
    // Example: "99999999999" parses and is clamped to 2147483647, while "1e3" or a number beyond
    // 64 bits fails to parse and also gives INT_MAX.
    const qlonglong n = e->text().toLongLong(&ok);
    if (e->text().isEmpty())
        value = 0;
    else if (ok)
        value = static_cast<int>(std::min<qlonglong>(n, INT_MAX));
    else
        value = INT_MAX;
}

void CPropertyPage::ShowThisPage()
{
    // The search walks up through all ancestors because a QTabWidget keeps its pages inside an
    // inner stacked widget; a page with no tab widget above it is left as it is.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            tabs->setCurrentWidget(this);
            return;
        }
    }
}
