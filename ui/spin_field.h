// An edit field with two arrows whose keys and arrows step its number within
// 1..7; typed text is left as it is and only read by the dialog.
#pragma once
#include <QAbstractSpinBox>

namespace bandix {

// The step a key asks for: Up/Down 1, Page Up/Down `page`; 0 for other keys.
int SpinStepForKey(int key, int page);

class SpinField : public QAbstractSpinBox {
    Q_OBJECT
public:
    static constexpr int Page = 2;

    explicit SpinField(QWidget *parent = nullptr);
    // Steps the number in the field; a text that is no number only beeps.
    void stepBy(int steps) override;
    QString text() const;
    void setText(const QString &text);

signals:
    void textChanged(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
};

} // namespace bandix
