// SarvexAddressValidator: drops the white space and zero-width characters
// that pasting brings along and accepts only base58 characters. Length and
// checksum are checked elsewhere (the edit's length, the wallet model).
#ifndef TOVALINE_QT_SARVEXADDRESSVALIDATOR_H
#define TOVALINE_QT_SARVEXADDRESSVALIDATOR_H

#include <QValidator>

class SarvexAddressValidator : public QValidator
{
    Q_OBJECT

public:
    explicit SarvexAddressValidator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
};

#endif
