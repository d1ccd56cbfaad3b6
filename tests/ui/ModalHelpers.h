// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <vector>

// Answers with OK every message box that opens while it lives and keeps the
// texts, so code that shows a box never blocks a test.
class MessageBoxes {
public:
    MessageBoxes()
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                box->accept();
            }
        });
        timer_.start();
    }
    std::vector<QString> texts;

private:
    QTimer timer_;
};

// Runs `act` on the first modal dialog of type T that opens while it lives,
// then rejects that dialog.
template <typename T>
class ModalCloser {
public:
    explicit ModalCloser(std::function<void(T&)> act)
        : act_(std::move(act))
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
                ++opened;
                act_(*dlg);
                dlg->reject();
            }
        });
        timer_.start();
    }
    int opened = 0;

private:
    std::function<void(T&)> act_;
    QTimer timer_;
};
