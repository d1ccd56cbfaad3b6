// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CGradientLabel.h"
#include "CPreviewWnd.h"
#include "CPropertyPage.h"
#include "CSkinButton.h"

#include <QFont>
#include <string>

class CWallpaperLibrary;
class QTreeWidget;
class QTreeWidgetItem;

// "Downloaded images": the download (cache) folder, the most files kept in
// it, and the downloaded files newest first with a preview of the selected
// one, which becomes the current image for "Save" and the main panel.
class CDownloadsPage : public CPropertyPage {
    Q_OBJECT
public:
    // Item data of the list: the entry's index in downloadedFiles when the
    // list was filled, and its path, which decides.
    enum { ROLE_INDEX = Qt::UserRole, ROLE_PATH = Qt::UserRole + 1 };
    enum { MIN_FILES = 1, MAX_FILES = 999 };

    explicit CDownloadsPage(CWallpaperLibrary& library, QWidget* parent = nullptr);
    ~CDownloadsPage() override;

    bool OnSetActive() override;
    // Writes the cache folder and the maximum to the library; false, with a
    // message and nothing written, for a maximum outside 1 to 999.
    bool OnApply() override;

    void OnBrowse();
    void OnSave();
    void OnItemChanged(QTreeWidgetItem* item);

    QTreeWidget* List() const;

    CWallpaperLibrary& library;
    QFont headingFont;
    CPreviewWnd preview;
    CSkinButton browseButton;
    CSkinButton saveButton;
    CGradientLabel caption;
    QString cacheFolder;
    int maxFiles = 0;
    bool filling = false;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool save) override;
    std::map<int, QWidget*> AttachedControls() override;
    void paintEvent(QPaintEvent* e) override;

private:
    // The fields hold the user's unapplied edits; showing the page again
    // does not overwrite them.
    bool fieldsEdited_ = false;
};
