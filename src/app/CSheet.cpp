// SPDX-License-Identifier: GPL-3.0-or-later
#include "CSheet.h"

#include "CAboutDlg.h"
#include "CPropertyPage.h"
#include "Folders.h"
#include "Resources.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

CSheet::CSheet(bool trayAvailable, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , trayAvailable_(trayAvailable)
    , icon_(LoadIconResource(128))
{
    setWindowTitle(QStringLiteral("Lumora"));
    setWindowIcon(icon_);
    setFont(DialogFont());

    tabs_ = new QTabWidget(this);
    tabs_->setUsesScrollButtons(false);
    tabs_->tabBar()->setExpanding(false);
    // The tab widget passes the focus to its tab bar, which screen readers
    // name after the current page.
    tabs_->setAccessibleName(QStringLiteral("Pages"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    layout->addWidget(tabs_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (CSkinButton* b : {&okButton, &cancelButton, &applyButton, &helpButton})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(tabs_, &QTabWidget::currentChanged, this, &CSheet::OnTabChanged);

    SetUpButtons();
    SetUpTray();
    // Drop-downs, sliders and lists take Ctrl+PageDown for themselves, and
    // the tab widget sees Ctrl+Tab only when nothing else did: the page keys
    // are caught before any control of this window gets them.
    qApp->installEventFilter(this);
}

CSheet::~CSheet()
{
    if (tray_)
        tray_->hide();
    // The tabs hold the pages as children; hand them back to their owners.
    for (const auto& p : pages_)
        if (p)
            p->setParent(nullptr);
}

void CSheet::SetUpButtons()
{
    okButton.setText(QStringLiteral("OK"));
    cancelButton.setText(QStringLiteral("Cancel"));
    applyButton.setText(QStringLiteral("&Apply"));
    helpButton.setText(QStringLiteral("Help"));
    for (CSkinButton* b : {&okButton, &cancelButton, &applyButton, &helpButton}) {
        b->PreSubclassWindow(CSkinButton::BS_PUSHBUTTON);
        b->LoadFaces(146, 144, 0, 0, 0, 0, 0, 0, 0);
        b->setFixedSize(82, 26);
    }
    // OK would close the sheet; the program ends only through "&Exit".
    okButton.hide();
    applyButton.setEnabled(false);
    connect(&cancelButton, &QAbstractButton::clicked, this, &CSheet::HideSheet);
    connect(&applyButton, &QAbstractButton::clicked, this, &CSheet::OnApplyNow);
    connect(&helpButton, &QAbstractButton::clicked, this, &CSheet::OnHelp);
}

void CSheet::SetUpTray()
{
    trayMenu_ = new QMenu(this);
    QAction* exit = trayMenu_->addAction(QStringLiteral("&Exit"));
    exit->setData(ID_APP_EXIT);
    connect(exit, &QAction::triggered, this, &CSheet::OnExit);
    tray_ = new QSystemTrayIcon(icon_, this);
    tray_->setToolTip(QStringLiteral("Lumora"));
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { OnTrayActivated(static_cast<int>(r)); });
}

void CSheet::AddPage(CPropertyPage* page)
{
    pages_.push_back(page);
    connect(page, &CPropertyPage::modifiedChanged, this, &CSheet::UpdateApply);
    const QSignalBlocker block(tabs_);
    tabs_->addTab(page, page->Title());
    KeepButtonsLastInTabOrder();
}

void CSheet::OnTabChanged(int index)
{
    if (activeIndex_ >= 0 && activeIndex_ < static_cast<int>(pages_.size())
        && pages_[activeIndex_])
        pages_[activeIndex_]->OnKillActive();
    activeIndex_ = index;
    if (index < 0 || index >= static_cast<int>(pages_.size()) || !pages_[index])
        return;
    pages_[index]->Create();
    KeepButtonsLastInTabOrder();
    pages_[index]->OnSetActive();
}

// Pages join the sheet after its buttons, and their controls are built when
// first shown, so Tab would go from the tab bar to Cancel and Help before the
// page. The page comes first, then the sheet's buttons, as in any dialog.
void CSheet::KeepButtonsLastInTabOrder()
{
    const auto isButton = [this](QWidget* w) {
        return w == &okButton || w == &cancelButton || w == &applyButton || w == &helpButton;
    };
    // setTabOrder ignores a widget that takes no focus.
    QWidget* last = previousInFocusChain();
    while (last != this && (isButton(last) || last->focusPolicy() == Qt::NoFocus))
        last = last->previousInFocusChain();
    if (last == this)
        return;
    QWidget* before = last;
    for (CSkinButton* b : {&okButton, &cancelButton, &applyButton, &helpButton}) {
        setTabOrder(before, b);
        before = b;
    }
}

void CSheet::UpdateApply()
{
    bool modified = false;
    for (const auto& p : pages_)
        modified = modified || (p && p->IsCreated() && p->IsModified());
    applyButton.setEnabled(modified);
}

void CSheet::OnApplyNow()
{
    if (activeIndex_ >= 0 && pages_[activeIndex_] && !pages_[activeIndex_]->OnKillActive())
        return;
    // Every created page gets Apply, not only the modified ones.
    bool all = true;
    for (const auto& p : pages_)
        if (p && p->IsCreated())
            all = p->OnApply() && all;
    if (all)
        for (const auto& p : pages_)
            if (p && p->IsCreated())
                p->SetModified(false);
    UpdateApply();
}

int CSheet::DoModal(int showCommand)
{
    if (tabs_->count() > 0)
        OnTabChanged(tabs_->currentIndex());
    if (trayAvailable_)
        tray_->show();
    if (showCommand == SW_SHOWMINNOACTIVE) {
        if (!trayAvailable_)
            showMinimized();
        // else: the program starts in the tray only
    } else {
        show();
    }
    if (!ended_) {
        QEventLoop loop;
        connect(this, &CSheet::ended, &loop, &QEventLoop::quit);
        loop.exec();
    }
    for (const auto& p : pages_)
        if (p)
            p->Destroy();
    tray_->hide();
    hide();
    return IDCANCEL;
}

void CSheet::OnExit()
{
    if (ended_)
        return;
    ended_ = true;
    emit ended();
}

void CSheet::ShowFromTray()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void CSheet::HideSheet()
{
    if (trayAvailable_)
        hide();
    else
        showMinimized();
}

void CSheet::OnTrayActivated(int reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        ShowFromTray();
}

QString CSheet::HelpPagePath()
{
    return QString::fromStdString(lumora::JoinPath(lumora::GetModuleFolder(), "help/help.htm"));
}

QString CSheet::HelpAnchor(const QString& pageTitle)
{
    return pageTitle.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

void CSheet::OnHelp()
{
    const int index = tabs_->currentIndex();
    const QString anchor = index >= 0 ? HelpAnchor(tabs_->tabText(index)) : QString();
    QUrl url = QUrl::fromLocalFile(helpPage);
    url.setFragment(anchor);
    // The opener starts whether or not a browser exists ("no method
    // available"): only its exit status says that the page is open.
    auto* opener = new QProcess(this);
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    opener->setStandardOutputFile(QProcess::nullDevice());
    const auto done = [this, opener, anchor](bool opened) {
        if (opener->property("done").toBool())
            return;
        opener->setProperty("done", true);
        opener->deleteLater();
        if (!opened)
            ShowOwnHelp(anchor);
        emit helpShown(!opened);
    };
    connect(opener, &QProcess::finished, this,
            [done](int code, QProcess::ExitStatus status) { done(status == QProcess::NormalExit && code == 0); });
    connect(opener, &QProcess::errorOccurred, this, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done(false);
    });
    opener->start(helpOpener, {url.toString()});
}

void CSheet::ShowOwnHelp(const QString& anchor)
{
    if (!helpWindow_) {
        helpWindow_ = new QWidget(this, Qt::Window);
        helpWindow_->setWindowTitle(QStringLiteral("Lumora help"));
        helpWindow_->setWindowIcon(icon_);
        auto* layout = new QVBoxLayout(helpWindow_);
        layout->setContentsMargins(0, 0, 0, 0);
        helpBrowser_ = new QTextBrowser(helpWindow_);
        helpBrowser_->setAccessibleName(QStringLiteral("Lumora help"));
        // Links to the web go to the browser, if there is one.
        helpBrowser_->setOpenExternalLinks(true);
        layout->addWidget(helpBrowser_);
        helpWindow_->resize(QSize(640, 600).boundedTo(screen() ? screen()->availableSize() * 9 / 10 : QSize(640, 600)));
    }
    const QString& path = helpPage;
    if (QFileInfo(path).isReadable()) {
        QUrl url = QUrl::fromLocalFile(path);
        url.setFragment(anchor);
        helpBrowser_->setSource(url);
    } else {
        helpBrowser_->setHtml(QStringLiteral("<p>The help page is missing. It belongs in %1.</p>")
                                  .arg(QDir::toNativeSeparators(path).toHtmlEscaped()));
    }
    helpWindow_->show();
    helpWindow_->raise();
    helpWindow_->activateWindow();
}

void CSheet::ShowAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CSheet::closeEvent(QCloseEvent* e)
{
    if (ended_) {
        e->accept();
        return;
    }
    e->ignore();
    HideSheet();
}

void CSheet::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized() && trayAvailable_ && !ended_) {
        // Hiding inside the state change confuses some window managers.
        QTimer::singleShot(0, this, [this] {
            if (!isMinimized())
                return;
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
    }
}

void CSheet::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
        HideSheet();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return; // OK is hidden and swallowed
    default:
        QWidget::keyPressEvent(e);
    }
}

namespace {

// Ctrl+Tab, Ctrl+PageDown: +1; Ctrl+Shift+Tab, Ctrl+PageUp: -1; else 0.
int PageStep(const QKeyEvent& e)
{
    if (!(e.modifiers() & Qt::ControlModifier) || (e.modifiers() & (Qt::AltModifier | Qt::MetaModifier)))
        return 0;
    switch (e.key()) {
    case Qt::Key_Tab:
        return (e.modifiers() & Qt::ShiftModifier) ? -1 : 1;
    case Qt::Key_Backtab:
        return -1;
    case Qt::Key_PageDown:
        return 1;
    case Qt::Key_PageUp:
        return -1;
    default:
        return 0;
    }
}

} // namespace

bool CSheet::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this)
        return false;
    const int step = PageStep(*static_cast<QKeyEvent*>(e));
    if (step == 0)
        return false;
    if (e->type() == QEvent::ShortcutOverride) {
        // Claimed here so that no shortcut takes it; the press follows.
        e->accept();
        return true;
    }
    SwitchPage(step < 0);
    return true;
}

void CSheet::SwitchPage(bool back)
{
    const int n = tabs_->count();
    if (n == 0)
        return;
    tabs_->setCurrentIndex((tabs_->currentIndex() + (back ? n - 1 : 1)) % n);
    // The first control of the page, not the one the page last had: that
    // may be a drop-down that would keep the keys.
    QWidget* page = tabs_->currentWidget();
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
            && !w->focusProxy()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    tabs_->tabBar()->setFocus(Qt::TabFocusReason);
}

void CSheet::contextMenuEvent(QContextMenuEvent* e)
{
    // Stands in for the window menu's "Information" item, which X11 window
    // managers do not let programs extend.
    const QString text = LoadStringResource(101);
    if (text.isEmpty())
        return;
    QMenu menu(this);
    QAction* info = menu.addAction(text);
    if (menu.exec(e->globalPos()) == info)
        ShowAbout();
}
