// Answers the message boxes a test's code opens, recording what they said.
#ifndef TOVALINE_TEST_QT_BOXANSWERER_H
#define TOVALINE_TEST_QT_BOXANSWERER_H

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

#include <vector>

struct BoxSeen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers every message box that opens with the button `answer` (or OK),
// recording what it said.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answerIn = QMessageBox::Yes) : answer(answerIn)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            QAbstractButton* byDefault = box->defaultButton();
            boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->textFormat(),
                             byDefault ? box->standardButton(byDefault) : QMessageBox::NoButton});
            if (onBox)
                onBox(box);
            QAbstractButton* button = box->button(answer);
            if (button == nullptr)
                button = box->button(QMessageBox::Ok);
            button->click();
        });
        timer.start(10);
    }
    QMessageBox::StandardButton answer;
    // Runs on each box before it is answered (a screenshot, a hand-over).
    std::function<void(QMessageBox*)> onBox;
    std::vector<BoxSeen> boxes;
    QTimer timer;
};

#endif
