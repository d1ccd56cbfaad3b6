// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CGradientLabel.h"
#include "CPropertyPage.h"
#include "CSkinButton.h"

#include <QFont>
#include <QString>
#include <set>
#include <string>
#include <vector>

class CImageFolder;
class CWallpaperLibrary;
class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;

// "My local images": the user's image folders, sorted by path, each with a
// tick (an image source of the changer) and its keywords for "Save the
// image". The page edits copies of the folder records and writes them back to
// the library on Apply.
class CLocalImagesPage : public CPropertyPage {
    Q_OBJECT
public:
    // `library` must outlive the page.
    explicit CLocalImagesPage(CWallpaperLibrary& library, QWidget* parent = nullptr);
    ~CLocalImagesPage() override;

    bool OnApply() override;
    bool OnSetActive() override;
    void OnAddFolder();
    void OnDelFolder();

    // The records of the list's lines, top to bottom.
    std::vector<const CImageFolder*> Records() const;
    QListWidget* FolderList() const;
    QPlainTextEdit* KeywordsBox() const;
    // The selected folder's colour scheme: "Dark and light", "Dark mode",
    // "Light mode", in the order of lumora::FolderScheme.
    QComboBox* SchemeBox() const;
    // The scheme of a line's folder as the page holds it until Apply.
    int SchemeOfRow(int row) const;

    // Members, as the sheet and tests see them.
    CWallpaperLibrary& library;
    QFont headingFont;
    CGradientLabel caption;
    CSkinButton delFolderButton;
    CSkinButton addFolderButton;
    QString keywords;

protected:
    bool OnInitDialog() override;
    void OnDestroy() override;
    void DoDataExchange(bool save) override;
    std::map<int, QWidget*> AttachedControls() override;

private:
    // Adds a line at its sorted place; the line owns the record.
    QListWidgetItem* AddLine(const CImageFolder& from);
    CImageFolder* SelectedRecord() const;
    void OnSelectionChanged();
    void OnKeywordsChanged();
    void OnSchemeChosen(int index);
    void OnDoubleClick();
    void TakeFoldersAddedElsewhere();
    void ShowKeywords(const QString& text, bool enabled);

    // Paths of the library's folders this page has seen; a library folder
    // outside it was added elsewhere (by "Save the image") and is kept.
    std::set<std::string> known_;
};
