#pragma once

#include "config/FeedSettings.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;

namespace ambrel {

// Which messages the connection reads: the gateway format, ChirpStack v4 or The Things Stack
// v3, and the topic filter subscribed to (each format's own unless edited: a TTS application is
// "v3/app@tenant/devices/#", one ChirpStack application "application/<id>/device/+/event/+").
class FeedDialog : public QDialog {
    Q_OBJECT

public:
    FeedDialog(const FeedSettings& settings, QWidget* owner);

    // What was chosen; an error when the topic is not a filter a broker takes.
    Result<FeedSettings> settings() const;

private:
    void formatChosen(int index);
    void accept() override;

    QComboBox* m_formatCombo;
    QLineEdit* m_topicEdit;
    QLabel* m_noteLabel;
};

} // namespace ambrel
