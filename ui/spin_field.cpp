/*
 * Builds a spin box on free text instead of a stored value: the line edit holds the only state,
 * and each step parses it, adds and writes it back. Keys and arrow buttons meet in stepBy(), and
 * every change of the text, typed or stepped, leaves as textChanged.
 */
#include "ui/spin_field.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

#include "ui/settings.h"

namespace bandix {

int SpinStepForKey(int key, int page) {
    switch (key) {
    case Qt::Key_Up: return 1;
    case Qt::Key_Down: return -1;
    case Qt::Key_PageUp: return page;
    case Qt::Key_PageDown: return -page;
    default: return 0;
    }
}

SpinField::SpinField(QWidget *parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    setAccelerated(false);
    connect(lineEdit(), &QLineEdit::textChanged, this, &SpinField::textChanged);
}

QString SpinField::text() const { return lineEdit()->text(); }

void SpinField::setText(const QString &text) { lineEdit()->setText(text); }

void SpinField::stepBy(int steps) {
    auto value = ParseNumber(text().left(7).toStdString());
    if (!value) {
        QApplication::beep();
        return;
    }
    // Added as int, so the sum cannot wrap: 6 and a step of 2 give 8, held to 7. The text's low 16
    // bits count as signed, so 40000 is -25536 and steps to 1.
    int sum = static_cast<std::int16_t>(*value & 0xFFFF) + steps;
    setText(QString::number(std::clamp(sum, 1, 7)));
}

void SpinField::keyPressEvent(QKeyEvent *event) {
    // Taken before the base class, whose page keys step by 10.
    int step = SpinStepForKey(event->key(), Page);
    if (step != 0) {
        stepBy(step);
        event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

QAbstractSpinBox::StepEnabled SpinField::stepEnabled() const {
    // Both arrows stay active at 1 and 7, where stepBy() holds the value.
    return isEnabled() ? (StepUpEnabled | StepDownEnabled) : StepNone;
}

// Any text may stand in the field; the dialog takes only what is 1..7.
QValidator::State SpinField::validate(QString &, int &) const { return QValidator::Acceptable; }

void SpinField::fixup(QString &) const {}

} // namespace bandix
