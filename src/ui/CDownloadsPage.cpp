// SPDX-License-Identifier: GPL-3.0-or-later
#include "CDownloadsPage.h"

#include "CSaveImageDlg.h"
#include "CFolderDialog.h"
#include "FileNames.h"
#include "CWallpaperLibrary.h"
#include "WaitCursor.h"

#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>

namespace {

// Ids by which the page finds its controls (Item, GetDlgItem, DDX_Text) and pairs its member
// widgets with their places (AttachedControls).
constexpr int IDC_MAX_FILES = 1016;
constexpr int IDC_PREVIEW_FRAME = 1031;
constexpr int IDC_BROWSE = 1038;
constexpr int IDC_CACHE_FOLDER = 1043;
constexpr int IDC_DOWNLOADS = 1055;
constexpr int IDC_SAVE = 1057;
constexpr int IDC_CAPTION = 1069;
constexpr int kPreviewChildId = 256;

QString FromPath(const std::string& path) { return lumora::FileNameToQString(path); }

// Keeps the text after the last '/', or the whole path when it has none: "/cache/b.jpg" gives
// "b.jpg".
QString FileNamePart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return FromPath(slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace

CDownloadsPage::CDownloadsPage(CWallpaperLibrary& lib, QWidget* parent)
    : CPropertyPage(135, QStringLiteral("Downloaded images"), parent)
    , library(lib)
{
}

CDownloadsPage::~CDownloadsPage()
{
    Destroy();
}

std::map<int, QWidget*> CDownloadsPage::AttachedControls()
{
    return {{IDC_CAPTION, &caption}, {IDC_BROWSE, &browseButton}, {IDC_SAVE, &saveButton}};
}

QTreeWidget* CDownloadsPage::List() const
{
    return Item<QTreeWidget>(IDC_DOWNLOADS);
}

bool CDownloadsPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();

    // The frame control marks the place; its line is the preview's border.
    preview.setParent(this);
    // The preview sits one pixel inside the frame on each side: a frame at (10,10) of 200×150
    // gives a preview at (11,11) of 198×148.
    if (QWidget* frame = GetDlgItem(IDC_PREVIEW_FRAME))
        preview.setGeometry(frame->geometry().adjusted(1, 1, -1, -1));
    preview.setProperty("dialogId", kPreviewChildId);
    preview.show();

    if (QTreeWidget* list = List()) {
        list->setColumnCount(1);
        list->setHeaderLabels({QStringLiteral("Filename")});
        list->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
        list->header()->setStretchLastSection(false);
        list->setColumnWidth(0, 200);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        connect(list, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* current) { OnItemChanged(current); });
    }

    headingFont = QFont(QStringLiteral("Arial"));
    headingFont.setPixelSize(14);
    headingFont.setWeight(QFont::Black);
    headingFont.setStyleStrategy(QFont::PreferAntialias);
    caption.font = &headingFont;
    caption.SetText(QStringLiteral("Download settings"));
    caption.startColour = QColor(37, 100, 139);

    saveButton.LoadFaces(146, 146, 0, 0, 0, 0, CSkinButton::DRAW_STRETCH, 0, 0);
    browseButton.LoadFaces(146, 146, 0, 0, 0, 0, CSkinButton::DRAW_STRETCH, 0, 0);
    connect(&browseButton, &QAbstractButton::clicked, this, &CDownloadsPage::OnBrowse);
    connect(&saveButton, &QAbstractButton::clicked, this, &CDownloadsPage::OnSave);

    // textEdited fires only when the user types, not on the setText of UpdateData(false), so
    // filling the field from the library never marks it edited.
    if (auto* e = Item<QLineEdit>(IDC_MAX_FILES))
        connect(e, &QLineEdit::textEdited, this, [this] {
            fieldsEdited_ = true;
            SetModified(true);
        });
    return true;
}

// With save true the fields are read into cacheFolder and maxFiles; with false those members are
// written to the fields.
void CDownloadsPage::DoDataExchange(bool save)
{
    if (auto* e = Item<QLineEdit>(IDC_CACHE_FOLDER)) {
        if (save)
            cacheFolder = e->text();
        else
            e->setText(cacheFolder);
    }
    DDX_Text(IDC_MAX_FILES, maxFiles, save);
}

bool CDownloadsPage::OnSetActive()
{
    QTreeWidget* list = List();
    if (!list)
        return true;
    // clear() and addTopLevelItems can change the current item; while filling is set,
    // OnItemChanged ignores that, so no preview is loaded, no current image is set and the page is
    // not marked modified.
    filling = true;
    list->clear();

    // The list is copied under the lock, so the items are built after it is released.
    std::vector<std::string> files;
    {
        auto lock = library.LockShared();
        files = library.downloadedFiles;
        // The library's values are read only while the user has no unapplied edits, so switching
        // tabs keeps typed values.
        if (!fieldsEdited_) {
            cacheFolder = FromPath(library.downloadFolder.path);
            maxFiles = library.cacheMaxFiles;
        }
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(files.size()));
    // Walks backwards so the last entry of downloadedFiles comes first; each item keeps its own
    // index, so of three files the top item holds 2. With no files the loop does not run.
    for (size_t i = files.size(); i-- > 0;) {
        auto* item = new QTreeWidgetItem({FileNamePart(files[i])});
        item->setData(0, ROLE_INDEX, static_cast<qlonglong>(i));
        item->setData(0, ROLE_PATH, QByteArray::fromStdString(files[i]));
        item->setToolTip(0, FromPath(files[i]));
        items.push_back(item);
    }
    list->addTopLevelItems(items);

    UpdateData(false);
    filling = false;
    return true;
}

void CDownloadsPage::OnItemChanged(QTreeWidgetItem* item)
{
    if (!item || filling)
        return;
    WaitCursor wait;
    const std::string path = item->data(0, ROLE_PATH).toByteArray().toStdString();
    const qlonglong index = item->data(0, ROLE_INDEX).toLongLong();
    // The download queue adds and deletes entries while the page is shown:
    // the item stands for its path, and only while the library still lists it.
    bool listed = false;
    {
        auto lock = library.LockShared();
        const auto& files = library.downloadedFiles;
        // The stored index is tried first and a search follows when entries have shifted; either
        // way the item counts only while its path is still listed. If one older entry was removed,
        // index 2 may hold another path, and find locates this one at 1.
        listed = (index >= 0 && static_cast<size_t>(index) < files.size() && files[size_t(index)] == path)
            || std::find(files.begin(), files.end(), path) != files.end();
    }
    if (!listed) {
        // Rotated out of the cache: its file is gone or about to go.
        item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        item->setToolTip(0, QStringLiteral("No longer in the download cache"));
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The image is scaled to the preview in device pixels, never below 1×1: a 200×150 preview at
    // ratio 1.5 asks for 300×225.
    const QSize size = (preview.size() * ratio).expandedTo(QSize(1, 1));
    preview.image.LoadScaled(path, 0, size.width(), size.height());
    preview.update();
    library.SetCurrentImage(path);
    SetModified(true);
}

void CDownloadsPage::OnBrowse()
{
    // The fields are read first so that the UpdateData(false) below writes back what the user
    // typed, not the values from before.
    UpdateData(true);
    CFolderDialog dlg(QStringLiteral("Select a folder where to download images"), QString(), this);
    // On cancel or on a result that is not a folder, cacheFolder and the edited state stay as they
    // were.
    if (dlg.DoModal() == CFolderDialog::IDOK) {
        cacheFolder = dlg.chosenPath;
        fieldsEdited_ = true;
        SetModified(true);
    }
    UpdateData(false);
}

void CDownloadsPage::OnSave()
{
    CSaveImageDlg dlg(library, this);
    dlg.DoModal();
}

bool CDownloadsPage::OnApply()
{
    UpdateData(true);
    if (maxFiles < MIN_FILES || maxFiles > MAX_FILES) {
        ShowThisPage();
        QMessageBox::warning(this, QStringLiteral("Lumora"),
                             QStringLiteral("Max number of file in cache: please enter an integer "
                                            "between %1 and %2.")
                                 .arg(MIN_FILES)
                                 .arg(MAX_FILES));
        if (auto* e = Item<QLineEdit>(IDC_MAX_FILES)) {
            e->setFocus();
            e->selectAll();
        }
        return false;
    }
    {
        auto lock = library.LockShared();
        library.downloadFolder.SetPath(lumora::QStringToFileName(cacheFolder));
        library.cacheMaxFiles = maxFiles;
    }
    // Once applied, the next OnSetActive reads the library's values into the fields again.
    fieldsEdited_ = false;
    return CPropertyPage::OnApply();
}

void CDownloadsPage::paintEvent(QPaintEvent*)
{
    QTreeWidget* list = List();
    if (!list)
        return;
    QPainter p(this);
    // The frame image is drawn around the list, 12 pixels beyond its left and top edges and 8
    // beyond its right and bottom.
    library.frameImage.Draw(p, list->geometry().adjusted(-12, -12, 8, 8));
}
