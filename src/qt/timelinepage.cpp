#include "timelinepage.h"

#include <QLabel>
#include <QVBoxLayout>

TimelinePage::TimelinePage(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* layout = new QVBoxLayout(this);
    stateLabel = new QLabel(tr("Timeline"), this);
    stateLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(stateLabel);
}

void TimelinePage::setSyncState(const QStringList& /*texts*/, int count, int nTotalBlocks, int secs)
{
    syncing = count < nTotalBlocks || secs > 5399;
    stateLabel->setText(syncing ? tr("Timeline (catching up with the network)") : tr("Timeline"));
}
