// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// A caption: one line of text on a horizontal two-colour gradient. Takes the
// place of a static text control of a dialog table.
class CGradientLabel : public QWidget {
    Q_OBJECT
public:
    explicit CGradientLabel(QWidget* parent = nullptr);

    void SetText(const QString& text);
    const QString& GetText() const { return text; }
    // Whether the text shows whole in one line at the label's width.
    bool Fits(const QString& text) const;

    // The pages set these directly.
    QString text;
    int indent = 10;
    const QFont* font = nullptr;
    QColor startColour;
    QColor endColour;
    QColor textColour;
    bool centred = false;
    // Whether a gradient can be drawn; without one the text is drawn in the
    // button-text colour on the plain background.
    bool gradientAvailable = true;

protected:
    void paintEvent(QPaintEvent* e) override;
};
