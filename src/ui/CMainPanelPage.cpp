// SPDX-License-Identifier: GPL-3.0-or-later
#include "CMainPanelPage.h"

#include "CSaveImageDlg.h"
#include "DesktopWallpaper.h"
#include "FolderSchemes.h"
#include "Folders.h"
#include "INetSearchControl.h"
#include "FileNames.h"
#include "OwnSettings.h"
#include "Trash.h"
#include "PicturesFolder.h"
#include "Resources.h"
#include "SmallestPicture.h"
#include "Trace.h"
#include "Version.h"
#include "WaitCursor.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>
#include <memory>

namespace {

constexpr int IDC_PREVIEW_FRAME = 1031;
constexpr int IDC_CAPTION = 1071;
constexpr int IDC_STATUS = 1053;
constexpr int IDC_TITLE = 1069;
constexpr int IDC_NEXT = 1000;
constexpr int IDC_ROTATE = 1001;
constexpr int IDC_DELETE = 1002;
constexpr int IDC_SAVE = 32775;
constexpr int IDC_WORK_OFFLINE = 1019;
constexpr int IDC_MINUTES = 1020;
constexpr int IDC_HOURS = 1021;
constexpr int IDC_SEQUENTIAL = 1022;
constexpr int IDC_RANDOM = 1023;
constexpr int IDC_MANUAL = 1024;
constexpr int IDC_TASKBAR_COOKIE = 1035;
constexpr int IDC_SCREENS = 1080;

constexpr uint32_t kSearchPeriodMs = 1800000; // 30 minutes
const QColor kHeadingStart(37, 100, 139);

std::string AfterLastSlash(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

const QString CMainPanelPage::kNoPictureText =
    QStringLiteral("No picture yet: add a folder on My local images, or stay online to find some");

CMainPanelPage::CMainPanelPage(lumora::IClock& clock, lumora::DesktopWallpaper& wallpaper,
                               INetSearchControl* net, Options options, QWidget* parent)
    : CPropertyPage(102, QStringLiteral("Main panel"), parent)
    , library(clock)
    , screens(lumora::ScreenWallpapers::StoredMode())
    , clock_(clock)
    , wallpaper_(wallpaper)
    , net_(net)
    , options_(std::move(options))
{
    if (options_.settingsPath.empty())
        options_.settingsPath = CWallpaperLibrary::DefaultSettingsPath();
    connect(&changeTimer_, &QTimer::timeout, this, [this] { OnTimer(TIMER_CHANGE); });
    connect(&statusTimer_, &QTimer::timeout, this, [this] { OnTimer(TIMER_STATUS); });
}

CMainPanelPage::~CMainPanelPage()
{
    // Its result is posted to this page, which must outlive the decode.
    if (previewThread_.joinable())
        previewThread_.join();
    Destroy();
    // The search threads use the library: they end before it goes.
    if (net_ && IsCreated())
        net_->Stop();
}

std::map<int, QWidget*> CMainPanelPage::AttachedControls()
{
    return {{IDC_CAPTION, &captionLabel}, {IDC_STATUS, &statusLabel}, {IDC_TITLE, &titleLabel},
            {IDC_NEXT, &nextButton},      {IDC_ROTATE, &rotateButton}, {IDC_DELETE, &deleteButton},
            {IDC_SAVE, &saveButton}};
}

void CMainPanelPage::DoDataExchange(bool save)
{
    DDX_Check(IDC_WORK_OFFLINE, workOffline, save);
    DDX_Check(IDC_TASKBAR_COOKIE, taskbarCookieValue, save);
    DDX_Text(IDC_HOURS, hoursValue, save);
    DDX_Text(IDC_MINUTES, minutesValue, save);
}

std::string CMainPanelPage::ModuleFolder() const
{
    return options_.moduleFolder.empty() ? lumora::GetModuleFolder() : options_.moduleFolder;
}

std::string CMainPanelPage::WallpaperPath() const
{
    const std::string folder =
        options_.wallpaperFolder.empty() ? lumora::GetPicturesFolder() : options_.wallpaperFolder;
    if (folder.empty())
        return std::string();
    lumora::MakeFolders(folder);
    return lumora::JoinPath(folder, "wallpaper.bmp");
}

bool CMainPanelPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    library.Load(options_.settingsPath);
    // A first start (no change recorded yet) counts its period from now, as
    // the period shown promises, not from 1970.
    if (library.lastChangeTime == 0)
        library.MarkChanged();
    lumora::LoadSmallestPicture(library);
    minutesValue = library.periodMinutes;
    hoursValue = library.periodHours;
    taskbarCookieValue = library.taskbarCookie ? 1 : 0;
    if (auto* b = Item<QAbstractButton>(IDC_SEQUENTIAL))
        b->setChecked(library.modeSequential);
    if (auto* b = Item<QAbstractButton>(IDC_RANDOM))
        b->setChecked(library.modeRandom);
    if (auto* b = Item<QAbstractButton>(IDC_MANUAL))
        b->setChecked(library.modeManual);
    UpdateData(false);
    if (options_.startTimers) {
        changeTimer_.start(60000);
        statusTimer_.start(5000);
    }

    LoadSkins();
    SetUpPreview();
    SetUpButtons();
    SetUpLabels();

    for (int id : {IDC_HOURS, IDC_MINUTES})
        if (auto* e = Item<QLineEdit>(id))
            connect(e, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    for (int id : {IDC_SEQUENTIAL, IDC_RANDOM, IDC_MANUAL, IDC_TASKBAR_COOKIE})
        if (auto* b = Item<QAbstractButton>(id))
            connect(b, &QAbstractButton::clicked, this, [this] { SetModified(true); });
    if (auto* b = Item<QAbstractButton>(IDC_WORK_OFFLINE))
        connect(b, &QAbstractButton::clicked, this, &CMainPanelPage::OnWorkOffline);
    if (auto* c = Item<QComboBox>(IDC_SCREENS)) {
        // In the order of ScreensMode.
        c->addItem(QStringLiteral("The same picture on every screen"));
        c->addItem(QStringLiteral("A picture for each screen"));
        c->addItem(QStringLiteral("One picture across all screens"));
        c->setCurrentIndex(static_cast<int>(screens.Mode()));
        connect(c, &QComboBox::activated, this, [this] { SetModified(true); });
    }

    if (net_)
        net_->Start(library);
    connect(&layoutWatcher_, &lumora::ScreenLayoutWatcher::layoutChanged, this, &CMainPanelPage::OnLayoutChanged);
    layoutWatcher_.Start();
    ShowFirstImage();
    return true;
}

void CMainPanelPage::OnLayoutChanged()
{
    if (!screensShown_ || library.GetCurrentImage().empty())
        return;
    // The same pictures on the new layout: not a change of the period's.
    const uint32_t lastChange = library.lastChangeTime;
    ShowImage(library.GetCurrentImage(), false);
    library.lastChangeTime = lastChange;
}

void CMainPanelPage::LoadSkins()
{
    const std::string folder = ModuleFolder();
    if (!library.logoImage.Load(lumora::JoinPath(folder, "lumora.png"), IMAGE_FORMAT_PNG))
        QMessageBox::information(this, QStringLiteral("Lumora"), QStringLiteral("lumora.png not found"));
    library.frameImage.Load(lumora::JoinPath(folder, "back.png"), IMAGE_FORMAT_PNG);
}

void CMainPanelPage::SetUpPreview()
{
    QWidget* frame = GetDlgItem(IDC_PREVIEW_FRAME);
    preview.setParent(this);
    if (frame)
        preview.setGeometry(frame->geometry());
    preview.setProperty("dialogId", 256);
    preview.show();
    preview.lower();
}

void CMainPanelPage::SetUpButtons()
{
    nextButton.SetTipText(QStringLiteral("Next Image"));
    for (CSkinButton* b : {&nextButton, &rotateButton, &deleteButton, &saveButton})
        b->LoadFaces(140, 143, 0, 0, 0, 142, 0, 0, 0);
    connect(&nextButton, &QAbstractButton::clicked, this, &CMainPanelPage::OnNext);
    connect(&rotateButton, &QAbstractButton::clicked, this, &CMainPanelPage::OnRotate);
    connect(&deleteButton, &QAbstractButton::clicked, this, &CMainPanelPage::OnDelete);
    connect(&saveButton, &QAbstractButton::clicked, this, &CMainPanelPage::OnSave);
}

void CMainPanelPage::SetUpLabels()
{
    font = QFont(QStringLiteral("Arial"));
    font.setPixelSize(14);
    font.setWeight(QFont::Black);
    font.setStyleStrategy(QFont::PreferAntialias);

    titleLabel.font = &font;
    titleLabel.SetText(QStringLiteral("Wallpaper Preview"));
    titleLabel.startColour = kHeadingStart;

    statusLabel.font = &font;
    statusLabel.SetText(QStringLiteral("Version " LUMORA_ALPHA_VERSION));
    statusLabel.startColour = kHeadingStart;

    captionLabel.font = &font;
    // Empty until a picture is found: a placeholder title reads like the name
    // of a picture that is not there.
    captionLabel.SetText(QString());
    captionLabel.centred = true;
    captionLabel.startColour = QColor(230, 230, 230);
    captionLabel.textColour = QColor(128, 128, 128);
}

void CMainPanelPage::ShowFirstImage()
{
    if (options_.showCommand == SW_SHOWMINNOACTIVE)
        return;
    decodeNextAside_ = bool(options_.decodeAside);
    const bool shown = ShowNextImage(true);
    decodeNextAside_ = false;
    if (shown)
        return;
    preview.image.LoadScaled(lumora::JoinPath(ModuleFolder(), "wait.png"), IMAGE_FORMAT_PNG,
                             PreviewPixels().width(), PreviewPixels().height());
    preview.update();
}

QSize CMainPanelPage::PreviewPixels() const
{
    const qreal ratio = devicePixelRatioF();
    QSize size = preview.size() * ratio;
    return size.isEmpty() ? QSize(640, 480) : size;
}

bool CMainPanelPage::ShowImage(const std::string& path, bool previewOnly)
{
    // A change leaves freed blocks of its decodes in the heap; at rest they
    // would only count as ours.
    struct TrimAfterChange {
        bool change;
        ~TrimAfterChange()
        {
            if (change)
                ::malloc_trim(0);
        }
    } trim{!previewOnly};
    const std::string wallpaperPath = WallpaperPath();
    if (path.find('.') == std::string::npos)
        return false;
    const int code = CWallpaperLibrary::FormatOfFile(path);
    const QSize target = PreviewPixels();

    screens.Follow(library, wallpaper_, path);
    // A picture per screen is decoded at each monitor's size by the screens.
    const bool eachScreen = !previewOnly && screens.Active() && !wallpaperPath.empty();
    const auto showCaption = [&] {
        captionLabel.SetText(lumora::FileNameToQString(AfterLastSlash(path)));
        preview.setToolTip(screens.Description());
        captionLabel.setToolTip(screens.Description());
        preview.update();
    };

    // Whatever was still being decoded for the preview comes too late.
    ++previewGeneration_;
    if (previewOnly && decodeNextAside_) {
        DecodePreviewAside(path, code, target);
        return true;
    }
    // The preview keeps a copy at its own size.
    if (previewOnly || wallpaperPath.empty() || eachScreen) {
        if (!preview.image.LoadScaled(path, code, target.width(), target.height()))
            return false;
        showCaption();
        if (previewOnly)
            return true;
        // Nothing can be written, but the picture is still shown in the page.
        if (wallpaperPath.empty())
            return false;
        switch (screens.Show(wallpaper_, wallpaperPath, QImage())) {
        case lumora::ScreenWallpapers::Result::Shown:
            screensShown_ = true;
            library.MarkChanged();
            // What follows the desktop (the lock screen) follows the primary.
            AfterWallpaperShown(lumora::ScreenWallpapers::ScreenBitmapPath(
                wallpaperPath, lumora::PrimaryMonitorIndex(screens.Monitors()) + 1));
            return true;
        case lumora::ScreenWallpapers::Result::Failed:
            return false;
        case lumora::ScreenWallpapers::Result::OnePicture:
            break;
        }
    }

    // For a change the full-size picture only goes to "wallpaper.bmp", a band
    // of rows at a time, while a second decode at the size the screen needs
    // feeds the backend and the preview: the change costs about one full
    // decode and holds no more than the screen's worth of pixels.
    const QSize screen = wallpaper_.CoverSize();
    bool written = false;
    QImage picture;
    const bool shown = lumora::WriteAndSetWallpaper(wallpaper_, wallpaperPath,
        [&] {
            CImage decoded;
            if (screen.isEmpty())
                decoded.LoadScaled(path, code, target.width(), target.height());
            else
                decoded.LoadToCover(path, code, screen.width(), screen.height());
            return decoded.Picture();
        },
        [&] {
            written = CImage::SaveFileAsBmp(path, code, wallpaperPath, CImage::Durability::Cache);
            return written;
        },
        picture);
    if (picture.isNull())
        return false;
    const bool larger = picture.width() > target.width() || picture.height() > target.height();
    preview.image.SetPicture(larger ? picture.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                    : std::move(picture));
    showCaption();
    if (!written)
        return false;
    if (!shown)
        lumora::Trace("Setting the wallpaper failed: %s", wallpaper_.Name().c_str());
    library.MarkChanged();
    AfterWallpaperShown(wallpaperPath);
    return true;
}

void CMainPanelPage::DecodePreviewAside(const std::string& path, int format, QSize target)
{
    if (previewThread_.joinable())
        previewThread_.join();
    const unsigned generation = previewGeneration_;
    previewThread_ = options_.decodeAside([this, path, format, target, generation] {
        auto decoded = std::make_shared<CImage>();
        const bool ok = decoded->LoadScaled(path, format, target.width(), target.height());
        QMetaObject::invokeMethod(
            this, [this, path, decoded, ok, generation] { FirstPreviewDecoded(path, *decoded, ok, generation); },
            Qt::QueuedConnection);
    });
}

void CMainPanelPage::FirstPreviewDecoded(const std::string& path, CImage& decoded, bool ok, unsigned generation)
{
    if (generation != previewGeneration_ || !IsCreated())
        return;
    if (!ok) {
        // As when no picture is found at the start.
        preview.image.LoadScaled(lumora::JoinPath(ModuleFolder(), "wait.png"), IMAGE_FORMAT_PNG,
                                 PreviewPixels().width(), PreviewPixels().height());
        preview.update();
        return;
    }
    preview.image.SetPicture(decoded.Picture());
    decoded.Destroy();
    // The start benchmark waits for this line.
    lumora::Trace("First picture in the preview: %s", AfterLastSlash(path).c_str());
    captionLabel.SetText(lumora::FileNameToQString(AfterLastSlash(path)));
    preview.setToolTip(screens.Description());
    captionLabel.setToolTip(screens.Description());
    preview.update();
}

bool CMainPanelPage::ShowNextImage(bool previewOnly, std::string* chosenFolder)
{
    // Several screens pick together, each the next picture of the cycle.
    if (screens.PickAll(library, wallpaper_))
        return ShowImage(library.GetCurrentImage(), previewOnly);
    if (!library.PickNextImage(chosenFolder, "*.*"))
        return false;
    return ShowImage(library.GetCurrentImage(), previewOnly);
}

bool CMainPanelPage::ShowNextFrom(const std::string& folderPath, const std::string& pattern,
                                  bool previewOnly)
{
    if (!library.PickImage(folderPath, pattern))
        return false;
    return ShowImage(library.GetCurrentImage(), previewOnly);
}

void CMainPanelPage::AppendLog(const std::string& text)
{
    if (net_) {
        net_->AppendLog(text);
    } else {
        // Without a network controller the log lives in the library's copy only.
        library.netLogText += text;
    }
}

void CMainPanelPage::OnTimer(int id)
{
    if (net_ && static_cast<uint32_t>(clock_.TickMs() - library.lastSearchTick) > kSearchPeriodMs
        && SearchAllowed() && net_->StartSearch())
        library.lastSearchTick = clock_.TickMs();

    if (id == TIMER_STATUS) {
        const bool connected = net_ && net_->IsConnected();
        const bool connecting = net_ && net_->IsConnecting();
        if (statusNote_ && static_cast<int32_t>(clock_.TickMs() - statusNoteUntil_) >= 0)
            statusNote_ = false;
        // Without a network the plain words; the details are in the log.
        const bool offline = net_ && !connected && !net_->HasNetwork();
        if (!statusNote_)
            statusLabel.SetText(connected    ? QStringLiteral("Connected")
                                : offline    ? QStringLiteral("No network: searching when it is back")
                                : connecting ? QStringLiteral("Connecting")
                                             : QStringLiteral("Disconnected"));
        if (net_)
            library.netLogText = net_->GetLog();
    } else if (id == TIMER_CHANGE) {
        if (library.IsChangeDue())
            AutomaticChange();
    }
    // A full-screen window is asked for, not watched: its end shows here.
    if (pendingChange_)
        AutomaticChange();
}

CMainPanelPage::ChangeResult CMainPanelPage::ChangeNow()
{
    if (!IsCreated())
        return ChangeResult::Failed;
    // With folders marked for a colour scheme, the scheme's folders are the
    // sources; either way the same fall-through as Next and the timer: an
    // empty folder (the download folder of a new user) gives way to the next.
    if (lumora::AnyFolderMarked(library))
        return ShowSchemeImage() ? ChangeResult::Shown : ChangeResult::Failed;
    // Several screens each take the next picture of the whole cycle.
    if (screens.PickAll(library, wallpaper_))
        return ShowImage(library.GetCurrentImage(), false) ? ChangeResult::Shown : ChangeResult::Failed;
    std::string folder;
    if (!library.PickNextImage(&folder, "*.*")) {
        AppendLog(folder + " \r\nImages not found in folder.\r\n");
        return ChangeResult::NoPicture;
    }
    return ShowImage(library.GetCurrentImage(), false) ? ChangeResult::Shown : ChangeResult::Failed;
}

void CMainPanelPage::OnNext()
{
    WaitCursor wait;
    std::string folder;
    if (ShowNextImage(true, &folder)) {
        SetModified(true);
        return;
    }
    AppendLog(folder + " \r\nImages not found in folder.\r\n");
    HavePictureOrSayWhy();
}

bool CMainPanelPage::HavePictureOrSayWhy()
{
    const std::string current = library.GetCurrentImage();
    if (!current.empty() && ::access(current.c_str(), F_OK) == 0)
        return true;
    ShowStatusNote(kNoPictureText);
    return false;
}

void CMainPanelPage::OnRotate()
{
    WaitCursor wait;
    if (!HavePictureOrSayWhy())
        return;
    const std::string current = library.GetCurrentImage();
    // Rotate the full picture, not the preview's small copy, so the file keeps its resolution.
    CImage full;
    if (!full.Load(current, CWallpaperLibrary::FormatOfFile(current)) || !full.RotateLeft())
        return;
    full.Save(current, IMAGE_FORMAT_JPG);
    full.Destroy();
    ShowImage(current, true);
    SetModified(true);
}

void CMainPanelPage::OnDelete()
{
    if (!HavePictureOrSayWhy())
        return;
    const std::string current = library.GetCurrentImage();
    bool downloaded = false;
    {
        auto lock = library.LockShared();
        const auto& files = library.downloadedFiles;
        downloaded = std::find(files.begin(), files.end(), current) != files.end();
    }
    // Its content is noted while the file is still there to name it.
    if (downloaded && net_)
        net_->RecordDeletedPicture(current);
    // To the Trash, where the file manager can bring it back; deleted for
    // good only where the file system has no trash.
    if (lumora::MoveToTrash(current) == lumora::TrashResult::Deleted)
        ShowStatusNote(QString::fromLatin1(kDeletedForGood));
    {
        auto lock = library.LockShared();
        auto& files = library.downloadedFiles;
        const auto it = std::find(files.begin(), files.end(), current);
        if (it != files.end())
            files.erase(it);
    }
    ShowNextImage(true);
    SetModified(true);
}

void CMainPanelPage::ShowStatusNote(const QString& text)
{
    statusLabel.SetText(text);
    // Kept over the next status tick, so that it is there long enough to read.
    statusNote_ = true;
    statusNoteUntil_ = clock_.TickMs() + 2 * 5000;
}

void CMainPanelPage::OnSave()
{
    if (!HavePictureOrSayWhy())
        return;
    CSaveImageDlg dlg(library, this);
    dlg.DoModal();
}

void CMainPanelPage::OnWorkOffline()
{
    UpdateData(true);
    if (!net_)
        return;
    if (workOffline) {
        net_->Stop();
    } else {
        net_->Start(library);
        library.lastSearchTick = 0;
    }
}

bool CMainPanelPage::OnApply()
{
    if (auto* b = Item<QAbstractButton>(IDC_SEQUENTIAL))
        library.modeSequential = b->isChecked();
    if (auto* b = Item<QAbstractButton>(IDC_RANDOM))
        library.modeRandom = b->isChecked();
    if (auto* b = Item<QAbstractButton>(IDC_MANUAL))
        library.modeManual = b->isChecked();
    library.taskbarCookie = taskbarCookieValue != 0;
    library.periodHours = hoursValue;
    library.periodMinutes = minutesValue;
    if (auto* c = Item<QComboBox>(IDC_SCREENS); c && c->currentIndex() >= 0
        && c->currentIndex() != static_cast<int>(screens.Mode())) {
        screens.SetMode(static_cast<lumora::ScreensMode>(c->currentIndex()));
        lumora::WriteOwnValue(QString::fromLatin1(lumora::ScreenWallpapers::kModeKey), c->currentIndex());
    }
    ShowImage(library.GetCurrentImage(), false);
    SetModified(false);
    return true;
}

void CMainPanelPage::OnDestroy()
{
    changeTimer_.stop();
    statusTimer_.stop();
    library.Save(options_.settingsPath);
}

void CMainPanelPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (QWidget* frame = GetDlgItem(IDC_PREVIEW_FRAME)) {
        QRect r = frame->geometry().adjusted(-12, -12, 10, 8);
        r.setHeight(258);
        library.frameImage.Draw(p, r);
    } else {
        return;
    }
    if (QWidget* status = GetDlgItem(IDC_STATUS)) {
        const QRect s = status->geometry();
        library.logoImage.Draw(p, QRect(QPoint(s.right() + 1 + 10, s.top() - 10),
                                        QPoint(s.right() + 1 + 130 - 1, s.top() + 26 - 1)));
    }
}
