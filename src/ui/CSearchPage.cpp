// SPDX-License-Identifier: GPL-3.0-or-later
#include "CSearchPage.h"

#include "CWallpaperLibrary.h"
#include "Clock.h"
#include "Folders.h"
#include "INetSearchControl.h"
#include "OwnSettings.h"
#include "SmallestPicture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace {

constexpr int IDC_TITLE = 1069;
constexpr int IDC_LOG_TITLE = 1070;
constexpr int IDC_KEYWORDS = 1004;
constexpr int IDC_SEARCH_NOW = 1063;
constexpr int IDC_RESULTS = 1064;
constexpr int IDC_JPG = 1012;
constexpr int IDC_PNG = 1013;
constexpr int IDC_GIF = 1014;
constexpr int IDC_PCX = 1015;
constexpr int IDC_LOG = 1059;
constexpr int IDC_MIN_SIZE = 1005;
constexpr int IDC_MAX_SIZE = 1006;
constexpr int IDC_CACHE_MAX = 1016;
constexpr int IDC_DROP_WORDS = 1003;
constexpr int IDC_MAX_NAME = 1032;
constexpr int IDC_RESULT_REASONS = 1091;
constexpr int IDC_SMALLEST_WIDTH = 1092;
constexpr int IDC_SMALLEST_HEIGHT = 1093;

constexpr int kRefreshMs = 4000;
const QColor kHeadingStart(37, 100, 139);

// The box's own line breaks are LF; the log and the settings use CR LF.
QString ToBoxText(const std::string& text)
{
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

QString ToStoredText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

} // namespace

CSearchPage::CSearchPage(CWallpaperLibrary& lib, lumora::IClock& clock, INetSearchControl* net,
                         Options options, QWidget* parent)
    : CPropertyPage(129, QStringLiteral("Search settings"), parent)
    , library(lib)
    , clock_(clock)
    , net_(net)
    , options_(std::move(options))
{
    connect(&timer_, &QTimer::timeout, this, &CSearchPage::OnTimer);
}

CSearchPage::~CSearchPage()
{
    Destroy();
}

std::map<int, QWidget*> CSearchPage::AttachedControls()
{
    return {{IDC_TITLE, &titleCaption}, {IDC_LOG_TITLE, &logCaption}, {IDC_SEARCH_NOW, &searchNowButton}};
}

void CSearchPage::TextExchange(int id, QString& value, bool save)
{
    if (auto* e = Item<QLineEdit>(id)) {
        if (save)
            value = e->text();
        else
            e->setText(value);
    } else if (auto* box = Item<QPlainTextEdit>(id)) {
        if (save) {
            value = ToStoredText(box->toPlainText());
        } else {
            const QSignalBlocker quiet(box);
            box->setPlainText(ToBoxText(value.toStdString()));
        }
    }
}

void CSearchPage::DoDataExchange(bool save)
{
    DDX_Text(IDC_MIN_SIZE, minSizeKb, save);
    DDX_Text(IDC_MAX_SIZE, maxSizeKb, save);
    DDX_Text(IDC_CACHE_MAX, cacheMaxFiles, save);
    TextExchange(IDC_DROP_WORDS, dropWords, save);
    DDX_Check(IDC_PNG, png, save);
    DDX_Check(IDC_PCX, pcx, save);
    DDX_Check(IDC_JPG, jpg, save);
    DDX_Check(IDC_GIF, gif, save);
    TextExchange(IDC_KEYWORDS, keywords, save);
    DDX_Text(IDC_MAX_NAME, maxNameLength, save);
    DDX_Text(IDC_SMALLEST_WIDTH, smallestWidth, save);
    DDX_Text(IDC_SMALLEST_HEIGHT, smallestHeight, save);
}

bool CSearchPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    LoadPictures();
    {
        auto lock = library.LockShared();
        keywords = QString::fromStdString(library.keywords);
        dropWords = QString::fromStdString(library.excludedWords);
        gif = library.searchGif ? 1 : 0;
        jpg = library.searchJpg ? 1 : 0;
        pcx = library.searchPcx ? 1 : 0;
        png = library.searchPng ? 1 : 0;
        cacheMaxFiles = library.cacheMaxFiles;
        maxNameLength = library.maxNameLength;
        maxSizeKb = library.maxSizeKb;
        minSizeKb = library.minSizeKb;
    }
    const lumora::PictureBound smallest = lumora::ReadSmallestPicture();
    smallestWidth = smallest.width;
    smallestHeight = smallest.height;
    UpdateData(false);
    if (options_.startTimer)
        timer_.start(kRefreshMs);
    SetUpCaptions();
    // Stretched: the face is larger than the button and would be cut.
    searchNowButton.LoadFaces(146, 146, 0, 0, 0, 0, CSkinButton::DRAW_STRETCH, 0, 0);
    connect(&searchNowButton, &QAbstractButton::clicked, this, &CSearchPage::OnSearchNow);
    // Enter after typing keywords means "Search Now", the page's default action.
    if (auto* edit = Item<QLineEdit>(IDC_KEYWORDS))
        connect(edit, &QLineEdit::returnPressed, &searchNowButton, &QAbstractButton::click);
    ConnectChangeNotifications();
    // Searches wait while on battery unless the user says otherwise.
    if (auto* box = Item<QAbstractButton>(kWaitOnBatteryId)) {
        box->setChecked(!lumora::ReadOwnBool(QStringLiteral("Session/searchOnBattery"), false));
        connect(box, &QAbstractButton::clicked, this, [this] { SetModified(true); });
    }
    return true;
}

void CSearchPage::LoadPictures()
{
    const std::string folder = options_.moduleFolder.empty() ? lumora::GetModuleFolder() : options_.moduleFolder;
    if (!logoPicture.Load(lumora::JoinPath(folder, "lumora.png"), IMAGE_FORMAT_PNG))
        QMessageBox::information(this, QStringLiteral("Lumora"), QStringLiteral("lumora.png not found"));
    framePicture.Load(lumora::JoinPath(folder, "back.png"), IMAGE_FORMAT_PNG);
}

void CSearchPage::SetUpCaptions()
{
    headingFont = QFont(QStringLiteral("Arial"));
    headingFont.setPixelSize(14);
    headingFont.setWeight(QFont::Black);
    headingFont.setStyleStrategy(QFont::PreferAntialias);
    for (CGradientLabel* caption : {&titleCaption, &logCaption}) {
        caption->font = &headingFont;
        caption->startColour = kHeadingStart;
    }
    titleCaption.SetText(QStringLiteral("Search images on the network"));
    logCaption.SetText(QStringLiteral("Network report"));
}

void CSearchPage::ConnectChangeNotifications()
{
    for (int id : {IDC_KEYWORDS, IDC_MIN_SIZE, IDC_MAX_SIZE, IDC_MAX_NAME, IDC_SMALLEST_WIDTH, IDC_SMALLEST_HEIGHT})
        if (auto* e = Item<QLineEdit>(id))
            connect(e, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    if (auto* box = Item<QPlainTextEdit>(IDC_DROP_WORDS))
        connect(box, &QPlainTextEdit::textChanged, this, [this] { SetModified(true); });
    for (int id : {IDC_JPG, IDC_PNG, IDC_GIF, IDC_PCX})
        if (auto* b = Item<QAbstractButton>(id))
            connect(b, &QAbstractButton::clicked, this, [this] { SetModified(true); });
}

void CSearchPage::ReportValuesOutOfRange()
{
    // The fields are hidden, so an out-of-range value can only come from the
    // settings file. It is kept (the search treats any value safely); the
    // user is told once what is wrong, not at every Apply, and the other
    // values, the typed keywords among them, are taken all the same.
    const struct {
        int value;
        int low, high;
        const char* what;
    } checks[] = {
        {minSizeKb, 0, 9999, "The smallest accepted file size in KB"},
        {maxSizeKb, 0, 9999, "The largest accepted file size in KB"},
        {cacheMaxFiles, 1, 9999, "The number of downloaded files kept"},
        {maxNameLength, 4, 255, "The longest accepted file name"},
    };
    QString report;
    for (const auto& c : checks)
        if (c.value < c.low || c.value > c.high)
            report += QStringLiteral("\n%1 is %2; it should be a whole number from %3 to %4.")
                          .arg(QLatin1String(c.what))
                          .arg(c.value)
                          .arg(c.low)
                          .arg(c.high);
    if (report.isEmpty() || report == lastRangeReport_) {
        lastRangeReport_ = report;
        return;
    }
    lastRangeReport_ = report;
    QMessageBox::warning(this, QStringLiteral("Lumora"),
                         QStringLiteral("Search settings read from the settings file are out of range "
                                        "and are kept as they are:\n")
                             + report);
}

bool CSearchPage::OnApply()
{
    if (!IsCreated())
        return true;
    UpdateData(true);
    ReportValuesOutOfRange();
    {
        auto lock = library.LockShared();
        library.searchJpg = jpg != 0;
        library.searchGif = gif != 0;
        library.searchPng = png != 0;
        library.searchPcx = pcx != 0;
        library.cacheMaxFiles = cacheMaxFiles;
        library.minSizeKb = minSizeKb;
        library.maxSizeKb = maxSizeKb;
        library.maxNameLength = maxNameLength;
    }
    library.SetExcludedWords(dropWords.toStdString());
    library.SetKeywords(keywords.toStdString());
    if (auto* box = Item<QAbstractButton>(kWaitOnBatteryId)) {
        const bool searchOnBattery = !box->isChecked();
        // Stored only once changed: an untouched page leaves no own settings.
        if (searchOnBattery != lumora::ReadOwnBool(QStringLiteral("Session/searchOnBattery"), false))
            lumora::WriteOwnValue(QStringLiteral("Session/searchOnBattery"), searchOnBattery);
    }
    ApplySmallestPicture();
    SetModified(false);
    return true;
}

// Out of range (or not a number) keeps the setting as it was and shows it again.
void CSearchPage::ApplySmallestPicture()
{
    const lumora::PictureBound stored = lumora::ReadSmallestPicture();
    lumora::PictureBound bound = stored;
    if (smallestWidth >= 0 && smallestWidth <= lumora::kMaxPictureBound)
        bound.width = smallestWidth;
    if (smallestHeight >= 0 && smallestHeight <= lumora::kMaxPictureBound)
        bound.height = smallestHeight;
    if (bound.width != stored.width || bound.height != stored.height)
        lumora::WriteSmallestPicture(bound);
    if (net_ && (bound.width < stored.width || bound.height < stored.height))
        net_->ForgetRefusedPictures();
    library.smallestPictureWidth = bound.width;
    library.smallestPictureHeight = bound.height;
    smallestWidth = bound.width;
    smallestHeight = bound.height;
    DDX_Text(IDC_SMALLEST_WIDTH, smallestWidth, false);
    DDX_Text(IDC_SMALLEST_HEIGHT, smallestHeight, false);
}

void CSearchPage::OnSearchNow()
{
    OnApply();
    library.lastSearchTick = kSearchDueTick;
    if (!net_)
        return;
    // Started here when the node is ready; otherwise the main panel's timer
    // starts it at its first tick with enough connections.
    if (net_->StartSearch())
        library.lastSearchTick = clock_.TickMs();
    else if (!net_->HasNetwork())
        net_->AppendLog("Search Now: there is no network. The search starts when it is back.\r\n");
    else
        net_->AppendLog("Search Now: the search starts as soon as 4 peers are connected.\r\n");
}

void CSearchPage::OnTimer()
{
    if (auto* results = Item<QLabel>(IDC_RESULTS))
        results->setText(QString::number(library.ReadResultCount()));
    if (auto* reasons = Item<QLabel>(IDC_RESULT_REASONS)) {
        // Every reason at once may be longer than the line: the end is
        // elided and the whole text is the tooltip.
        const QString full = net_ ? QString::fromStdString(net_->ResultSummary()) : QString();
        reasons->setToolTip(full);
        reasons->setText(reasons->fontMetrics().elidedText(full, Qt::ElideRight, reasons->width()));
    }

    const QString log = QString::fromStdString(library.netLogText);
    if (log == lastShownLog)
        return; // the box and its scroll position stay as they are
    if (auto* box = Item<QPlainTextEdit>(IDC_LOG)) {
        box->setPlainText(ToBoxText(library.netLogText));
        // The last three lines stand at the top, or the end shows when the
        // box is taller than the rest of the text.
        const int lines = box->document()->lineCount();
        box->verticalScrollBar()->setValue(std::max(0, lines - 3));
    }
    lastShownLog = log;
}

bool CSearchPage::OnSetActive()
{
    // Up to date at once when the tab is opened, not only at the next tick.
    if (IsCreated())
        OnTimer();
    return CPropertyPage::OnSetActive();
}

void CSearchPage::OnDestroy()
{
    timer_.stop();
}

void CSearchPage::paintEvent(QPaintEvent*)
{
    QWidget* box = GetDlgItem(IDC_LOG);
    if (!box)
        return;
    QPainter p(this);
    library.frameImage.Draw(p, box->geometry().adjusted(-12, -12, 8, 8));
}
