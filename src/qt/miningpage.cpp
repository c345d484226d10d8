#include "miningpage.h"

#include <QLabel>
#include <QVBoxLayout>

MiningPage::MiningPage(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* layout = new QVBoxLayout(this);
    QLabel* title = new QLabel(tr("Processor miner"), this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
}
