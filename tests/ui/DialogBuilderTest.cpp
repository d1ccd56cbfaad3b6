// SPDX-License-Identifier: GPL-3.0-or-later
#include "CComboBox.h"
#include "CGradientLabel.h"
#include "CSkinButton.h"
#include "DialogBuilder.h"
#include "Resources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <cmath>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QGroupBox>
#include <QStyle>
#include <gtest/gtest.h>

TEST(DialogBuilder, DialogUnitsFollowTheDialogFont)
{
    const QFont font = DialogFont();
    const DialogBuilder b(font);
    const QFontMetricsF fm(font);
    EXPECT_EQ(b.BaseUnitY(), int(std::ceil(fm.ascent())) + int(std::ceil(fm.descent())));
    EXPECT_GT(b.BaseUnitX(), 0);
    EXPECT_EQ(b.ToPixels(8, 16, 4, 8),
              QRect(2 * b.BaseUnitX(), 2 * b.BaseUnitY(), b.BaseUnitX(), b.BaseUnitY()));
}

TEST(DialogBuilder, MainPanelTableBuildsItsControls)
{
    const DialogTemplate* tmpl = FindDialogTemplate(102);
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(tmpl->width, 293);
    // 18 units taller than the other pages, for the "Screens" row.
    EXPECT_EQ(tmpl->height, 222);
    QWidget page;
    CGradientLabel caption;
    CSkinButton next;
    const DialogBuilder b(DialogFont());
    auto items = b.Build(*tmpl, &page, {{1071, &caption}, {1000, &next}});
    page.show();

    EXPECT_EQ(items.at(1071), &caption);
    EXPECT_EQ(caption.parentWidget(), &page);
    EXPECT_EQ(caption.geometry(), b.ToPixels(12, 133, 178, 9));
    EXPECT_EQ(next.text(), QStringLiteral("Next"));
    EXPECT_EQ(next.GetKind(), CSkinButton::KIND_PUSH);
    EXPECT_FALSE(items.at(1031)->isVisible()) << "the preview's frame is hidden";
    EXPECT_FALSE(items.at(1035)->isEnabled()) << "Taskbar cookie is disabled";
    EXPECT_NE(qobject_cast<QRadioButton*>(items.at(1023)), nullptr);
    EXPECT_NE(qobject_cast<QCheckBox*>(items.at(1019)), nullptr);
    EXPECT_NE(qobject_cast<QComboBox*>(items.at(1080)), nullptr) << "the Screens choice";
    auto* hours = qobject_cast<QLineEdit*>(items.at(1021));
    ASSERT_NE(hours, nullptr);
    EXPECT_TRUE(hours->alignment() & Qt::AlignRight);
    hours->setText(QStringLiteral("12"));
    hours->insert(QStringLiteral("x"));
    EXPECT_EQ(hours->text(), QStringLiteral("12")) << "digits only";
    // The three modes share a group; the check box after them starts another.
    EXPECT_EQ(items.at(1022)->property("dialogGroup"), items.at(1024)->property("dialogGroup"));
    EXPECT_NE(items.at(1022)->property("dialogGroup"), items.at(1035)->property("dialogGroup"));
    EXPECT_EQ(items.count(-1), 0u);
    EXPECT_EQ(FindDialogTemplate(4242), nullptr);
}

TEST(DialogBuilder, ListsOfTheSaveAndDownloadsTables)
{
    const DialogBuilder b(DialogFont());
    QWidget dialog;
    auto save = b.Build(*FindDialogTemplate(134), &dialog);
    auto* destination = qobject_cast<CComboBox*>(save.at(1039));
    ASSERT_NE(destination, nullptr);
    EXPECT_TRUE(destination->sorted);
    // The table's 77 units include the open list; the closed box is one line high.
    EXPECT_EQ(destination->geometry().top(), b.ToPixels(8, 34, 246, 77).top());
    EXPECT_LT(destination->height(), b.ToPixels(0, 0, 0, 24).height());
    EXPECT_LE(destination->geometry().bottom(), save.at(1038)->geometry().top());

    QWidget page;
    auto downloads = b.Build(*FindDialogTemplate(135), &page);
    auto* list = qobject_cast<QTreeWidget*>(downloads.at(1055));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->geometry(), b.ToPixels(16, 99, 202, 96));
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_TRUE(qobject_cast<QLineEdit*>(downloads.at(1043))->isReadOnly());
    EXPECT_FALSE(qobject_cast<QLineEdit*>(downloads.at(1016))->isReadOnly());
}

// Every static text, check box and radio button of every dialog table, built with the dialog font, shows
// its whole text: no word runs past the right edge and the wrapped lines fit
// the height. Tables added later are covered too. Hidden controls are never
// seen, so they are left out.
TEST(DialogBuilder, EveryStaticTextFitsItsControl)
{
    const DialogBuilder b(DialogFont());
    int checked = 0;
    for (const DialogTemplate& tmpl : AllDialogTemplates()) {
        QWidget dialog;
        b.Build(tmpl, &dialog);
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisibleTo(&dialog))
                continue;
            const QRect box = label->contentsRect();
            const QFontMetrics fm(label->font());
            const QRect needed = fm.boundingRect(QRect(0, 0, box.width(), 10000),
                                                 Qt::TextWordWrap | int(label->alignment()), label->text());
            EXPECT_LE(needed.width(), box.width())
                << tmpl.id << " \"" << label->text().toStdString() << "\" is too wide";
            EXPECT_LE(needed.height(), box.height())
                << tmpl.id << " \"" << label->text().toStdString() << "\" is too tall";
            ++checked;
        }
        QList<QAbstractButton*> boxes;
        for (QCheckBox* c : dialog.findChildren<QCheckBox*>())
            boxes << c;
        for (QRadioButton* r : dialog.findChildren<QRadioButton*>())
            boxes << r;
        for (QAbstractButton* box : boxes) {
            if (!box->isVisibleTo(&dialog))
                continue;
            EXPECT_LE(box->sizeHint().width(), box->width())
                << tmpl.id << " \"" << box->text().toStdString() << "\" is cut off";
            ++checked;
        }
    }
    EXPECT_GT(checked, 10);
}

// The frame of a group box runs below its title line; a control in the
// group that starts less than 4 pixels below it (the room "Work mode" gives
// its first radio button) seems to sit on the border.
TEST(DialogBuilder, EveryControlOfAGroupBoxStartsBelowItsTopBorder)
{
    const DialogBuilder b(DialogFont());
    int checked = 0;
    for (const DialogTemplate& tmpl : AllDialogTemplates()) {
        QWidget dialog;
        b.Build(tmpl, &dialog);
        for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
            if (!group->isVisibleTo(&dialog))
                continue;
            // As the frame style draws it: a small margin, then the title line.
            const int border = group->y() + 3
                + std::max(group->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight),
                           group->fontMetrics().height());
            for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (w == group || !w->isVisibleTo(&dialog) || !group->geometry().intersects(w->geometry()))
                    continue;
                EXPECT_GE(w->y(), border + 4) << tmpl.id << " \"" << group->title().toStdString() << "\": control "
                                              << w->property("dialogId").toInt() << " at " << w->y()
                                              << " meets the border at " << border;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 10);
}

// Each control without a text of its own is named after the label a reader
// of the dialog would take for it: above it, left of it, or its unit after it.
TEST(DialogBuilder, ControlsAreNamedAfterTheirLabels)
{
    struct Case {
        int dialog;
        int id;
        const char* name;
    };
    const Case cases[] = {
        {102, 1021, "Change period, hours"},
        {102, 1020, "Change period, minutes"},
        {102, 1080, "Screens"},
        {134, 1039, "Destination folder"},
        {134, 1036, "Folder from Keyword"},
        {134, 1040, "Filename"},
        {135, 1043, "Cache folder"},
        {135, 1016, "Max number of file in cache"},
        {135, 1055, "Downloads"},
        {129, 1004, "Keywords"},
        {129, 1059, "Network log"},
        // Two fields on one line: each its own name, with the unit.
        {129, 1092, "Smallest picture width"},
        {129, 1093, "height, pixels"},
        {129, 1003, "Drop results containing words or partial words"},
        {130, 1026, "Folders"},
        {130, 1027, "Associated keywords"},
        {130, 1090, "Colour scheme"},
        {106, 1074, "Image change frequency"},
    };
    const DialogBuilder b(DialogFont());
    for (const Case& c : cases) {
        QWidget page;
        const auto items = b.Build(*FindDialogTemplate(c.dialog), &page);
        ASSERT_TRUE(items.count(c.id)) << c.dialog << "/" << c.id;
        EXPECT_EQ(items.at(c.id)->accessibleName(), QString::fromLatin1(c.name)) << c.dialog << "/" << c.id;
    }
    // A plain label becomes the buddy of its control.
    QWidget page;
    const auto items = b.Build(*FindDialogTemplate(134), &page);
    bool buddy = false;
    for (QLabel* l : page.findChildren<QLabel*>())
        buddy = buddy || (l->text() == QStringLiteral("Filename") && l->buddy() == items.at(1040));
    EXPECT_TRUE(buddy);
}
