#include "app/details/DetailsController.h"

#include "app/codecs/CodecAsks.h"
#include "app/details/FrameDetailsWindow.h"
#include "frames/TeskModel.h"

#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <QTimer>

namespace ambrel {

DetailsController::DetailsController(QTableView* table, TeskModel& model, CodecAsks& codecs,
                                     QWidget* owner)
    : m_table(table), m_model(model), m_codecs(codecs), m_owner(owner) {
    connect(m_table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &DetailsController::onCurrentChanged);
    m_table->installEventFilter(this);
}

// A table without a current row makes its first row current when it gets the focus: that is
// the toolkit's pick, not the user's, and the details stay on the frame the user chose.
bool DetailsController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table && event->type() == QEvent::FocusIn) {
        m_focusArriving = true;
        QTimer::singleShot(0, this, [this] { m_focusArriving = false; });
    }
    return QObject::eventFilter(watched, event);
}

DetailsController::~DetailsController() = default;

// A current row cleared by arriving rows keeps the frame shown; one the user picks replaces it.
void DetailsController::onCurrentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (!current.isValid() || (m_focusArriving && !previous.isValid() && m_index != 0)) {
        return;
    }
    const std::int64_t index = m_model.record(current.row()).Index;
    if (index == m_index) {
        return;
    }
    m_index = index;
    if (m_window && m_window->isVisible()) {
        show();
    }
}

void DetailsController::showWindow() {
    if (!m_window) {
        m_window = std::make_unique<FrameDetailsWindow>(m_owner);
    }
    show();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void DetailsController::clear() {
    m_index = 0;
    ++m_request;
    if (m_window) {
        m_window->showNothing();
    }
}

void DetailsController::show() {
    const Tesk* row = m_model.recordByIndex(m_index);
    ++m_request;
    if (row == nullptr) {
        m_window->showNothing();
        return;
    }
    const TeskTexts texts = m_model.textsOf(*row);
    m_window->showFrame({m_index, row->Time, std::string(texts.body)});
    m_window->showDecoding();
    m_codecs.decodeNow({0, m_index, std::string(texts.devEui), row->FPort,
                        std::string(texts.payload), WallTime(row->Time)},
                       [this, request = m_request, alive = QPointer<DetailsController>(this)](
                           const std::optional<DecodedPayload>& decoded) {
                           if (alive && request == m_request && m_window) {
                               m_window->showDecoded(decoded);
                           }
                       });
}

} // namespace ambrel
