// Answers the message boxes a test's code opens like BoxAnswerer, and saves
// a screenshot of each first, named by the test.
#ifndef TOVALINE_TEST_QT_BOXSHOOTER_H
#define TOVALINE_TEST_QT_BOXSHOOTER_H

#include "test/qt/boxanswerer.h"
#include "test/qt/guitestutil.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <vector>

struct ShotBox : BoxSeen {
    Qt::TextFormat format = Qt::AutoText;
    std::vector<QString> buttons;
};

class BoxShooter : public QObject
{
public:
    // The next box opened is saved as `name` (none when empty), then answered.
    explicit BoxShooter(QMessageBox::StandardButton answerIn = QMessageBox::Ok) : answer(answerIn)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            ShotBox seen;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.format = box->textFormat();
            for (QAbstractButton* button : box->buttons())
                seen.buttons.push_back(button->text());
            boxes.push_back(seen);
            if (!shot.isEmpty()) {
                SaveScreenshot(box, shot);
                shot.clear();
            }
            QAbstractButton* button = box->button(answer);
            if (button == nullptr)
                button = box->defaultButton();
            if (button == nullptr)
                button = box->buttons().value(0);
            button->click();
        });
        timer.start(10);
    }
    QMessageBox::StandardButton answer;
    QString shot;
    std::vector<ShotBox> boxes;
    QTimer timer;
};

#endif
