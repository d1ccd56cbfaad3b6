// SPDX-License-Identifier: GPL-3.0-or-later
#include "GroupBoxFrameStyle.h"

#include "PngCodec.h"
#include "SharedStyle.h"

#include <QGroupBox>
#include <QPixmap>
#include <QStyleOption>
#include <qdrawutil.h>

namespace {

// Where Qt keeps the Fusion style's group box image.
const char kFusionFrame[] = ":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png";
// Fusion's space above the frame, below the title line.
constexpr int kFusionTopMargin = 3;

} // namespace

void GroupBoxFrameStyle::Apply(QWidget* w)
{
    ApplySharedStyle<GroupBoxFrameStyle>(w);
}

void GroupBoxFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const
{
    if (element == PE_FrameGroupBox && !frameLoaded_) {
        frame_ = QPixmap::fromImage(lumora::DecodePngFile(QString::fromLatin1(kFusionFrame)));
        frameLoaded_ = true;
    }
    if (element != PE_FrameGroupBox || frame_.isNull() || baseStyle()->name() != QLatin1String("fusion")) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Fusion's own rule: the frame starts below the title line, or only
    // the margin down when there is neither a title nor a check box.
    int top = kFusionTopMargin;
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    if (!box || box->isCheckable() || !box->title().isEmpty())
        top += qMax(pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height());
    qDrawBorderPixmap(painter, option->rect.adjusted(0, top, 0, 0), QMargins(6, 6, 6, 6), frame_);
}
