// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "INetSearchControl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

namespace lumora::test {

// The search controller as the pages see it, counting what they ask.
class FakeNet : public INetSearchControl {
public:
    bool Start(CWallpaperLibrary&) override { ++starts; return true; }
    void Stop() override { ++stops; }
    bool StartSearch() override { ++searches; return searchResult; }
    bool IsConnected() override { return connected; }
    bool IsConnecting() override { return connecting; }
    bool HasNetwork() override { return network; }
    std::string GetLog() override { return log; }
    void AppendLog(const std::string& text) override { log += text; }
    void RecordDeletedPicture(const std::string& path) override { deleted.push_back(path); }
    void ForgetRefusedPictures() override { ++forgets; }
    std::string ResultSummary() override { return summary; }

    int starts = 0, stops = 0, searches = 0, forgets = 0;
    bool searchResult = true, connected = false, connecting = false, network = true;
    std::string log;
    std::vector<std::string> deleted;
    std::string summary;
};

// Answers every message box that opens while it lives and keeps its text, so
// a test never waits on a modal box.
class MessageBoxCatcher {
public:
    MessageBoxCatcher()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        timer_.start();
    }
    QStringList texts;

private:
    QTimer timer_;
};

// Types text into the focused-to-be widget key by key, as a user would;
// '\n' presses Enter.
inline void TypeInto(QWidget* w, const QString& text)
{
    w->setFocus();
    for (const QChar ch : text) {
        const bool enter = ch == QLatin1Char('\n');
        QKeyEvent press(QEvent::KeyPress, enter ? Qt::Key_Return : Qt::Key_unknown, Qt::NoModifier,
                        enter ? QStringLiteral("\r") : QString(ch));
        QApplication::sendEvent(w, &press);
    }
}

} // namespace lumora::test
