/*
 * Maps widgets to model sections and forwards the change signal of their user property to
 * viewModified, signal to signal, so a listener connects once instead of to each widget.
 */
#include "qt/monitoreddatamapper.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QWidget>

MonitoredDataMapper::MonitoredDataMapper(QObject* parent) : QDataWidgetMapper(parent) {}

void MonitoredDataMapper::mapAndWatch(QWidget* widget, int section)
{
    addMapping(widget, section);
    watchWidget(widget);
}

void MonitoredDataMapper::mapAndWatch(QWidget* widget, int section, const QByteArray& propertyName)
{
    addMapping(widget, section, propertyName);
    watchWidget(widget);
}

void MonitoredDataMapper::watchWidget(QWidget* widget)
{
    const QMetaProperty property = widget->metaObject()->userProperty();
    const QMetaMethod notifySignal = property.notifySignal();
    const int nSlot = metaObject()->indexOfSignal("viewModified()");
    // A widget class with no user property, or one without a notify signal, stays mapped but
    // raises no viewModified.
    if (notifySignal.isValid() && nSlot != -1)
        connect(widget, notifySignal, this, metaObject()->method(nSlot));
}
