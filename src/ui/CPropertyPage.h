// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>
#include <map>

class DialogBuilder;

// The base of the sheet's pages. A page object exists as long as the sheet;
// its controls are built from its dialog table only when the page is first
// shown (Create), and OnDestroy runs once when the sheet ends.
class CPropertyPage : public QWidget {
    Q_OBJECT
public:
    CPropertyPage(int templateId, const QString& title, QWidget* parent = nullptr);
    ~CPropertyPage() override;

    int TemplateId() const { return templateId_; }
    const QString& Title() const { return title_; }

    // Builds the controls and runs OnInitDialog; does nothing the second time.
    bool Create();
    bool IsCreated() const { return created_; }
    // Runs OnDestroy once, for a created page.
    void Destroy();

    // Called by the sheet.
    virtual bool OnSetActive();
    virtual bool OnKillActive();
    virtual bool OnApply();

    // Marks the page as having changes, which enables the sheet's Apply.
    void SetModified(bool modified = true);
    bool IsModified() const { return modified_; }

    // Moves values between the page's members and its controls.
    bool UpdateData(bool saveAndValidate);

    // Brings this page to the front of its sheet, as before a message about
    // one of its fields.
    void ShowThisPage();

    QWidget* GetDlgItem(int id) const;
    template <typename T> T* Item(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }

signals:
    void modifiedChanged(bool modified);

protected:
    virtual bool OnInitDialog();
    virtual void OnDestroy();
    virtual void DoDataExchange(bool saveAndValidate);
    // Members to put in place of the table's controls with these ids.
    virtual std::map<int, QWidget*> AttachedControls();

    // Data exchange helpers.
    void DDX_Check(int id, int& value, bool save);
    void DDX_Text(int id, int& value, bool save);
    void DDX_Radio(int id, bool& value, bool save);

private:
    int templateId_;
    QString title_;
    bool created_ = false;
    bool destroyed_ = false;
    bool modified_ = false;
    std::map<int, QWidget*> items_;
};
