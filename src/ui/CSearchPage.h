// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CGradientLabel.h"
#include "CImage.h"
#include "CPropertyPage.h"
#include "CSkinButton.h"

#include <QFont>
#include <QString>
#include <QTimer>
#include <string>

class CWallpaperLibrary;
class INetSearchControl;
namespace lumora {
class IClock;
}

// "Search settings": the search keywords and extensions, "Search Now", the
// number of accepted results and the network log. The settings reach the
// library on Apply, or at once through "Search Now".
class CSearchPage : public CPropertyPage {
    Q_OBJECT
public:
    enum { IDT_REFRESH = 1 };
    // "Wait while on battery": searches start only on mains power.
    enum { kWaitOnBatteryId = 1094 };
    // The tick that makes a search due at once: 2^32 - 30 minutes.
    static constexpr uint32_t kSearchDueTick = 4293167296u;

    struct Options {
        std::string moduleFolder; // empty: GetModuleFolder()
        bool startTimer = true;   // tests step the timer by hand
    };

    // `net` may be null (no network); `library` and `clock` must outlive the page.
    CSearchPage(CWallpaperLibrary& library, lumora::IClock& clock, INetSearchControl* net,
                Options options, QWidget* parent = nullptr);
    ~CSearchPage() override;

    bool OnApply() override;
    bool OnSetActive() override;
    void OnSearchNow();
    // The 4-second refresh of the results label and the log box.
    void OnTimer();

    // Members, as the sheet and tests see them.
    CWallpaperLibrary& library;
    QString lastShownLog;
    QFont headingFont;
    CImage logoPicture;
    CImage framePicture;
    CSkinButton searchNowButton;
    CGradientLabel titleCaption;
    CGradientLabel logCaption;
    int minSizeKb = 0;
    int maxSizeKb = 0;
    int cacheMaxFiles = 0;
    QString dropWords;
    int png = 0;
    int pcx = 0;
    int jpg = 0;
    int gif = 0;
    QString keywords;
    int maxNameLength = 0;
    // "Smallest picture" in pixels, kept in lumora.ini.
    int smallestWidth = 0;
    int smallestHeight = 0;

protected:
    bool OnInitDialog() override;
    void OnDestroy() override;
    void DoDataExchange(bool save) override;
    std::map<int, QWidget*> AttachedControls() override;
    void paintEvent(QPaintEvent* e) override;

private:
    void LoadPictures();
    void SetUpCaptions();
    void ConnectChangeNotifications();
    void TextExchange(int id, QString& value, bool save);
    void ReportValuesOutOfRange();
    void ApplySmallestPicture();

    lumora::IClock& clock_;
    INetSearchControl* net_;
    Options options_;
    QTimer timer_;
    QString lastRangeReport_;
};
