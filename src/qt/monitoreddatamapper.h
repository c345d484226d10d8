// A widget mapper that writes back only on demand and reports every edit of
// a mapped widget, so a dialog can enable its Apply button.
#ifndef TOVALINE_QT_MONITOREDDATAMAPPER_H
#define TOVALINE_QT_MONITOREDDATAMAPPER_H

#include <QDataWidgetMapper>

class QWidget;

class MonitoredDataMapper : public QDataWidgetMapper
{
    Q_OBJECT

public:
    explicit MonitoredDataMapper(QObject* parent = nullptr);

    void mapAndWatch(QWidget* widget, int section);
    void mapAndWatch(QWidget* widget, int section, const QByteArray& propertyName);

signals:
    void viewModified();

private:
    // The change signal of the widget's user property, whatever property is mapped.
    void watchWidget(QWidget* widget);
};

#endif
