// SPDX-License-Identifier: GPL-3.0-or-later
#include "CLocalImagesPage.h"

#include "CFolderDialog.h"
#include "CImageFolder.h"
#include "CWallpaperLibrary.h"
#include "FolderSchemes.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QUrl>
#include <memory>

namespace {

// Dialog item ids: AttachedControls ties three of them to member widgets, and the folder list,
// keywords box and scheme box are found by id through Item.
constexpr int IDC_CAPTION = 1069;
constexpr int IDC_FOLDERS = 1026;
constexpr int IDC_KEYWORDS = 1027;
constexpr int IDC_ADD_FOLDER = 1028;
constexpr int IDC_DEL_FOLDER = 1018;
constexpr int IDC_SCHEME = 1090;

// Start colour of the caption's gradient, in place of the label's default caption colour.
const QColor kHeadingStart(37, 100, 139);

// A line of the folder list; it owns its folder record.
class FolderLine : public QListWidgetItem {
public:
    // Copies path, enabled flag and keywords into a record of its own, so later edits never touch
    // the library's folder. UserType is what lets LineOf tell a folder line from any other item.
    explicit FolderLine(const CImageFolder& from)
        : QListWidgetItem(QString::fromStdString(from.path), nullptr, QListWidgetItem::UserType)
        , record(std::make_unique<CImageFolder>(from.path, from.enabled))
    {
        record->SetKeywords(from.keywords);
        setFlags(flags() | Qt::ItemIsUserCheckable);
        setCheckState(from.enabled ? Qt::Checked : Qt::Unchecked);
        // Starts from the scheme already stored for the folder; OnApply writes it back only when
        // it differs.
        SetScheme(lumora::ReadFolderScheme(from.path));
    }
    void SetScheme(lumora::FolderScheme value)
    {
        scheme = value;
        // Only Dark and Light get a tip; Both leaves the line without one.
        setToolTip(value == lumora::FolderScheme::Dark    ? QStringLiteral("Dark mode")
                   : value == lumora::FolderScheme::Light ? QStringLiteral("Light mode")
                                                          : QString());
    }
    std::unique_ptr<CImageFolder> record;
    lumora::FolderScheme scheme = lumora::FolderScheme::Both;
};

FolderLine* LineOf(QListWidgetItem* item)
{
    // The type check is what makes the static_cast valid; a null item or any other item gives
    // nullptr.
    return item && item->type() == QListWidgetItem::UserType ? static_cast<FolderLine*>(item) : nullptr;
}

// Sorted by path as people read it: letter case second.
bool SortsBefore(const QString& a, const QString& b)
{
    // Case decides only between otherwise equal paths: "A" sorts before "b", and "ABC" before
    // "abc" because 'A' is below 'a'.
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

// The box shows LF line ends; the keywords are kept with CR LF.
QString ToBoxText(const std::string& stored)
{
    QString s = QString::fromStdString(stored);
    // "a\r\nb" shows as "a\nb".
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

std::string ToStoredText(QString text)
{
    // Old CR LF pairs are first turned to LF, so they are not doubled: "a\r\nb\nc" becomes
    // "a\nb\nc", then "a\r\nb\r\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toStdString();
}

} // namespace

CLocalImagesPage::CLocalImagesPage(CWallpaperLibrary& lib, QWidget* parent)
    : CPropertyPage(130, QStringLiteral("My local images"), parent)
    , library(lib)
{
}

CLocalImagesPage::~CLocalImagesPage()
{
    Destroy();
}

std::map<int, QWidget*> CLocalImagesPage::AttachedControls()
{
    // Only these three are members of the page; the other controls stay with the dialog and are
    // looked up by id.
    return {{IDC_CAPTION, &caption}, {IDC_ADD_FOLDER, &addFolderButton}, {IDC_DEL_FOLDER, &delFolderButton}};
}

QListWidget* CLocalImagesPage::FolderList() const
{
    return Item<QListWidget>(IDC_FOLDERS);
}

QPlainTextEdit* CLocalImagesPage::KeywordsBox() const
{
    return Item<QPlainTextEdit>(IDC_KEYWORDS);
}

QComboBox* CLocalImagesPage::SchemeBox() const
{
    return Item<QComboBox>(IDC_SCHEME);
}

int CLocalImagesPage::SchemeOfRow(int row) const
{
    // Gives -1 when there is no list, or the row is out of range or not a folder line. Otherwise
    // it gives the FolderScheme value as an int, in the scheme box's item order.
    QListWidget* list = FolderList();
    FolderLine* line = list ? LineOf(list->item(row)) : nullptr;
    return line ? int(line->scheme) : -1;
}

void CLocalImagesPage::DoDataExchange(bool save)
{
    QPlainTextEdit* box = KeywordsBox();
    if (!box)
        return;
    if (save) {
        // The stored form with CR LF, as the records keep it.
        keywords = QString::fromStdString(ToStoredText(box->toPlainText()));
    } else {
        // Blocked so that filling the box does not run OnKeywordsChanged, which would write into
        // the selected record and mark the page modified.
        const QSignalBlocker quiet(box);
        box->setPlainText(ToBoxText(keywords.toStdString()));
    }
}

bool CLocalImagesPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    // The library's folders form a list linked through next. Each path goes into known_ so
    // TakeFoldersAddedElsewhere does not add it a second time.
    for (const CImageFolder* f = library.folders.get(); f; f = f->next.get()) {
        AddLine(*f);
        known_.insert(f->path);
    }
    // Stretched: the face is larger than the buttons and would be cut.
    for (CSkinButton* b : {&addFolderButton, &delFolderButton})
        b->LoadFaces(146, 146, 0, 0, 0, 0, CSkinButton::DRAW_STRETCH, 0, 0);

    headingFont = QFont(QStringLiteral("Arial"));
    headingFont.setPixelSize(14);
    headingFont.setWeight(QFont::Black);
    headingFont.setStyleStrategy(QFont::PreferAntialias);
    // The caption keeps only a pointer: headingFont is declared before caption, so it outlives it.
    caption.font = &headingFont;
    caption.startColour = kHeadingStart;
    caption.SetText(QStringLiteral("Mark a folder to select it as image source"));

    QListWidget* list = FolderList();
    if (list) {
        // Long paths scroll sideways instead of being cut.
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        connect(list, &QListWidget::itemSelectionChanged, this, &CLocalImagesPage::OnSelectionChanged);
        connect(list, &QListWidget::itemDoubleClicked, this, &CLocalImagesPage::OnDoubleClick);
        // A tick changes what Apply writes, so Apply must become available.
        connect(list, &QListWidget::itemChanged, this, [this] { SetModified(true); });
    }
    if (QPlainTextEdit* box = KeywordsBox())
        connect(box, &QPlainTextEdit::textChanged, this, &CLocalImagesPage::OnKeywordsChanged);
    if (QComboBox* box = SchemeBox()) {
        // Items in FolderScheme order, so an index converts straight to a scheme in OnSchemeChosen
        // and ShowKeywords.
        box->addItems({QStringLiteral("Dark and light"), QStringLiteral("Dark mode"), QStringLiteral("Light mode")});
        box->setToolTip(QStringLiteral("Show this folder's pictures in the desktop's dark mode, light mode, or both"));
        // activated comes only from the user's choice, not from the setCurrentIndex calls in
        // ShowKeywords.
        connect(box, &QComboBox::activated, this, &CLocalImagesPage::OnSchemeChosen);
    }
    connect(&addFolderButton, &QAbstractButton::clicked, this, &CLocalImagesPage::OnAddFolder);
    connect(&delFolderButton, &QAbstractButton::clicked, this, &CLocalImagesPage::OnDelFolder);
    UpdateData(false);
    return true;
}

QListWidgetItem* CLocalImagesPage::AddLine(const CImageFolder& from)
{
    QListWidget* list = FolderList();
    if (!list)
        return nullptr;
    // The list owns the line, and through it the record, once the line is inserted.
    auto* line = new FolderLine(from);
    int row = 0;
    // Stops at the first row that sorts after the new path, so an equal path goes below the
    // existing one. With "A" and "c" in the list, "b" passes "A" and stops at "c", at row 1.
    while (row < list->count() && !SortsBefore(line->text(), list->item(row)->text()))
        ++row;
    // With the list's signals blocked, the insertion reaches none of the page's handlers,
    // including the one that marks the page modified.
    const QSignalBlocker quiet(list);
    list->insertItem(row, line);
    return line;
}

std::vector<const CImageFolder*> CLocalImagesPage::Records() const
{
    // The pointers belong to the lines and are valid only until a line is deleted or the list is
    // cleared.
    std::vector<const CImageFolder*> records;
    if (QListWidget* list = FolderList())
        for (int row = 0; row < list->count(); ++row)
            if (FolderLine* line = LineOf(list->item(row)))
                records.push_back(line->record.get());
    return records;
}

CImageFolder* CLocalImagesPage::SelectedRecord() const
{
    QListWidget* list = FolderList();
    if (!list)
        return nullptr;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    // With several lines selected, only the first counts.
    FolderLine* line = selected.isEmpty() ? nullptr : LineOf(selected.front());
    return line ? line->record.get() : nullptr;
}

void CLocalImagesPage::ShowKeywords(const QString& text, bool enabled)
{
    QPlainTextEdit* box = KeywordsBox();
    if (!box)
        return;
    // Blocked so that showing a folder's keywords does not feed them back through
    // OnKeywordsChanged.
    const QSignalBlocker quiet(box);
    box->setPlainText(text);
    box->setEnabled(enabled);
    // The scheme box follows the selection as the keywords box does.
    if (QComboBox* scheme = SchemeBox()) {
        const QSignalBlocker quietScheme(scheme);
        QListWidget* list = FolderList();
        const QList<QListWidgetItem*> selected = list ? list->selectedItems() : QList<QListWidgetItem*>();
        FolderLine* line = selected.isEmpty() ? nullptr : LineOf(selected.front());
        // With no folder line selected, or with the box disabled, it shows item 0, "Dark and
        // light", and is disabled.
        scheme->setCurrentIndex(line && enabled ? int(line->scheme) : 0);
        scheme->setEnabled(enabled && line);
    }
}

void CLocalImagesPage::OnSchemeChosen(int index)
{
    QListWidget* list = FolderList();
    const QList<QListWidgetItem*> selected = list ? list->selectedItems() : QList<QListWidgetItem*>();
    FolderLine* line = selected.isEmpty() ? nullptr : LineOf(selected.front());
    // The three items of the scheme box are the only indexes accepted.
    if (!line || index < 0 || index > 2)
        return;
    line->SetScheme(lumora::FolderScheme(index));
    SetModified(true);
}

void CLocalImagesPage::OnSelectionChanged()
{
    const CImageFolder* record = SelectedRecord();
    if (!record) {
        ShowKeywords(QString(), false);
        return;
    }
    // keywords keeps the stored CR LF form; the box gets the LF form.
    keywords = QString::fromStdString(record->keywords);
    ShowKeywords(ToBoxText(record->keywords), true);
    SetModified(true);
}

void CLocalImagesPage::OnKeywordsChanged()
{
    CImageFolder* record = SelectedRecord();
    if (!record)
        return;
    QPlainTextEdit* box = KeywordsBox();
    // The keywords go into the line's own record; the library gets them only on Apply.
    record->SetKeywords(box ? ToStoredText(box->toPlainText()) : std::string());
    SetModified(true);
}

void CLocalImagesPage::OnAddFolder()
{
    // The chooser opens in the home folder, not wherever the program was started.
    CFolderDialog dialog(QStringLiteral("Select a folder where to archive images"), QDir::homePath(), this);
    // Cancel, and a choice that is not a file-system folder, both end here.
    if (dialog.DoModal() != CFolderDialog::IDOK)
        return;
    const std::string path = dialog.chosenPath.toStdString();
    QListWidget* list = FolderList();
    if (!list)
        return;
    // A folder already in the list is ticked and selected rather than added
    // a second time, which would only double its share of the wallpapers.
    QListWidgetItem* line = nullptr;
    // Paths are compared as exact strings, so another spelling of the same folder becomes a line
    // of its own.
    for (int row = 0; row < list->count() && !line; ++row)
        if (FolderLine* existing = LineOf(list->item(row)); existing && existing->record->path == path)
            line = existing;
    if (line) {
        line->setCheckState(Qt::Checked);
    } else {
        // A new folder starts ticked; AddLine copies this temporary record.
        CImageFolder added(path, true);
        line = AddLine(added);
    }
    // Selecting the line runs OnSelectionChanged, which shows its keywords and scheme.
    list->setCurrentItem(line);
    line->setSelected(true);
    SetModified(true);
}

void CLocalImagesPage::OnDelFolder()
{
    QListWidget* list = FolderList();
    const QList<QListWidgetItem*> selected = list ? list->selectedItems() : QList<QListWidgetItem*>();
    if (selected.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Lumora"), QStringLiteral("Warning: select a list item"));
        return;
    }
    {
        const QSignalBlocker quiet(list);
        // takeItem only detaches the line, and delete frees it together with its record. Only the
        // first selected line is removed.
        delete list->takeItem(list->row(selected.front()));
        list->clearSelection();
        // With signals blocked OnSelectionChanged does not run, so the boxes are cleared by hand
        // just below.
        list->setCurrentRow(-1, QItemSelectionModel::Clear);
    }
    // No line is selected now: keywords typed here would belong to nothing.
    ShowKeywords(QString(), false);
    SetModified(true);
}

void CLocalImagesPage::OnDoubleClick()
{
    if (const CImageFolder* record = SelectedRecord())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(record->path)));
}

void CLocalImagesPage::TakeFoldersAddedElsewhere()
{
    // A folder the user removed from the list keeps its path in known_, so it does not come back
    // here.
    for (const CImageFolder* f = library.folders.get(); f; f = f->next.get()) {
        if (known_.count(f->path))
            continue;
        known_.insert(f->path);
        AddLine(*f);
    }
}

bool CLocalImagesPage::OnSetActive()
{
    // Before the page is created its list does not exist yet; OnInitDialog fills it then.
    if (IsCreated())
        TakeFoldersAddedElsewhere();
    return CPropertyPage::OnSetActive();
}

bool CLocalImagesPage::OnApply()
{
    // A page that was never created edited nothing, so the library stays as it is.
    if (!IsCreated())
        return true;
    // Folders that "Save the image" added since the list was filled are not
    // lost: they join the list before it replaces the library's folders.
    TakeFoldersAddedElsewhere();
    // The library is rebuilt from the list alone, and known_ from the same paths, so a removed
    // folder leaves both.
    library.ClearFolders();
    known_.clear();
    QListWidget* list = FolderList();
    for (int row = 0; list && row < list->count(); ++row) {
        FolderLine* line = LineOf(list->item(row));
        if (!line)
            continue;
        // The tick is kept in the line's record as well, and the library gets a separate copy; the
        // line keeps ownership of its own record.
        line->record->enabled = line->checkState() == Qt::Checked;
        auto copy = std::make_unique<CImageFolder>(line->record->path, line->record->enabled);
        copy->SetKeywords(line->record->keywords);
        // Each goes to the front, so the library holds the list's reverse order.
        library.AddFolder(std::move(copy));
        known_.insert(line->record->path);
        // The scheme is written only where it changed, so the other folders are left untouched.
        if (lumora::ReadFolderScheme(line->record->path) != line->scheme)
            lumora::WriteFolderScheme(line->record->path, line->scheme);
    }
    SetModified(false);
    return true;
}

void CLocalImagesPage::OnDestroy()
{
    if (QListWidget* list = FolderList()) {
        // Clearing deletes every line with its record; the blocked signals keep the handlers from
        // running on a list being emptied.
        const QSignalBlocker quiet(list);
        list->clear();
    }
}
