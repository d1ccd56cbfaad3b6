// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CSkinButton.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <vector>

class CPropertyPage;
class QMenu;
class QSystemTrayIcon;
class QTabWidget;
class QTextBrowser;

// The changer's one window: the property sheet titled "Lumora" with its
// pages, the skinned Cancel, Apply and Help buttons and the tray icon.
// Closing, minimising and cancelling hide it where a tray can show it again;
// only "&Exit" (or the close request of another process) ends it.
class CSheet : public QWidget {
    Q_OBJECT
public:
    enum { IDOK = 1, IDCANCEL = 2, IDHELP = 9, ID_APPLY_NOW = 12321, ID_APP_EXIT = 57665 };
    enum { SW_SHOWMINNOACTIVE = 7 };

    // `trayAvailable` decides the hiding rules: without a tray the sheet only
    // minimises, so it never ends up out of reach.
    explicit CSheet(bool trayAvailable, QWidget* parent = nullptr);
    ~CSheet() override;

    // Pages show as tabs in the order added; a page's controls are built when
    // it is first shown. The sheet does not own the pages.
    void AddPage(CPropertyPage* page);

    // Shows the sheet (hidden in the tray when started with show command 7)
    // and runs until OnExit; returns IDCANCEL.
    int DoModal(int showCommand);
    // Ends the sheet like "&Exit": pages are not applied, their destruction
    // steps run.
    void OnExit();
    bool HasEnded() const { return ended_; }

    // The user's requests, callable by tests.
    void ShowFromTray();
    void HideSheet();      // close box, minimise, Cancel, Esc
    void OnApplyNow();
    // Opens the help page at the current page's section: in the desktop's
    // browser when the opener exits with 0, otherwise in helpWindow().
    void OnHelp();
    void ShowAbout();
    void OnTrayActivated(int reason);

    QSystemTrayIcon* TrayIcon() const { return tray_; }
    QMenu* TrayMenu() const { return trayMenu_; }
    QTabWidget* Tabs() const { return tabs_; }
    bool IsApplyEnabled() const { return applyButton.isEnabled(); }
    static QString HelpPagePath();
    // The help page's section for a page: its title in lower case, blanks
    // as dashes ("screen-saver").
    static QString HelpAnchor(const QString& pageTitle);
    // Lumora's own help window, once it has been needed.
    QWidget* HelpWindow() const { return helpWindow_; }
    QTextBrowser* HelpBrowser() const { return helpBrowser_; }
    // Moves to the next page (or the one before) as Ctrl+Tab does, and gives
    // the new page's first control the focus.
    void SwitchPage(bool back);

    // The program that opens the help page in the desktop's browser;
    // replaceable for tests.
    QString helpOpener = QStringLiteral("xdg-open");
    // The help page; HelpPagePath() unless tests replace it.
    QString helpPage = HelpPagePath();

    CSkinButton cancelButton;
    CSkinButton applyButton;
    CSkinButton helpButton;
    CSkinButton okButton;

signals:
    void ended();
    // The help page is open: in the browser, or in Lumora's own window.
    void helpShown(bool ownWindow);

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OnTabChanged(int index);
    void UpdateApply();
    void KeepButtonsLastInTabOrder();
    void SetUpButtons();
    void SetUpTray();
    void ShowOwnHelp(const QString& anchor);

    bool trayAvailable_;
    bool ended_ = false;
    QIcon icon_;
    QTabWidget* tabs_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    // Pages may be destroyed before the sheet; the sheet never deletes them.
    std::vector<QPointer<CPropertyPage>> pages_;
    int activeIndex_ = -1;
    QPointer<QWidget> helpWindow_;
    QTextBrowser* helpBrowser_ = nullptr;
};
