#pragma once

#include "app/FilePicker.h"
#include "capture/CaptureRecorder.h"
#include "capture/TableExport.h"
#include "core/BackgroundWorker.h"
#include "core/Cancellation.h"
#include "core/HandBack.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QTableView;
class QWidget;

namespace ambrel {

class CaptureLoader;
class DeviceFilter;
class FrameFeed;
class StreamStatusBar;
class TeskModel;
struct CaptureLoadResult;

// The 文件 menu's work: recording every message to a capture file, opening one into the table,
// and exporting the table. Files are opened, read and written on workers, never on the UI
// thread; the stream keeps flowing into the table meanwhile.
class CaptureController : public QObject {
    Q_OBJECT

public:
    using RecorderOpener =
        std::function<Result<std::shared_ptr<CaptureRecorder>>(const std::string& path)>;

    struct Actions {
        QAction* record = nullptr;
        QAction* open = nullptr;
        QAction* exportTable = nullptr;
    };

    CaptureController(TeskModel& model, FrameFeed& feed, const DeviceFilter& filter,
                      QTableView* table, StreamStatusBar* status, Actions actions, QWidget* owner);
    // Ends a recording (without waiting for its disk) and cancels any file task.
    ~CaptureController() override;

    // 记录到文件…: asks for a file and starts recording to it; false stops.
    void setRecording(bool recording);
    // 打开记录….
    void openCapture();
    // 导出表格….
    void exportTable();

    // At a disconnect: what the recorder holds goes to disk now.
    void flushRecording();
    // On the way out: the recording is written and synced, waiting at most `limit`.
    void finishRecording(std::chrono::milliseconds limit);

    bool isRecording() const { return m_recorder != nullptr; }
    bool isBusy() const { return m_busy; }
    void setOpenFilePicker(FilePicker picker) { m_openPicker = std::move(picker); }
    void setSaveFilePicker(FilePicker picker) { m_savePicker = std::move(picker); }
    void setAppendFilePicker(FilePicker picker) { m_appendPicker = std::move(picker); }
    void setRecorderOpener(RecorderOpener opener) { m_openRecorder = std::move(opener); }
    // What JSON Lines exports add to each line (the decoded payload), asked when one starts.
    void setExportMembers(std::function<ExtraMembersMaker()> members) {
        m_exportMembers = std::move(members);
    }
    // Whether the table is connected to a broker, for the question before opening a file.
    void setConnectedQuery(std::function<bool()> connected) { m_connected = std::move(connected); }

signals:
    // The user asked to empty the table before a file is read into it.
    void cleanRequested();

private:
    void onRecorderOpened(const QString& path, Result<std::shared_ptr<CaptureRecorder>> opened);
    void stopRecording(bool quietly);
    void checkRecording();
    void onCaptureLoaded(const CaptureLoadResult& result);
    void onExported(const QString& path, std::size_t rows, const Status& exported);
    std::optional<std::vector<int>> exportScope();
    bool askBeforeOpening(const QString& path);
    void setBusy(bool busy);

    TeskModel& m_model;
    FrameFeed& m_feed;
    QTableView* m_table;
    StreamStatusBar* m_status;
    Actions m_actions;
    QWidget* m_owner;
    FilePicker m_openPicker;
    FilePicker m_savePicker;
    FilePicker m_appendPicker;
    RecorderOpener m_openRecorder;
    std::function<bool()> m_connected;
    std::function<ExtraMembersMaker()> m_exportMembers;

    std::shared_ptr<CaptureRecorder> m_recorder; // while recording
    QString m_recordingName;
    QTimer m_recordingTimer;
    bool m_busy = false; // a file is being read or written
    Cancellation m_exportCancel;
    std::unique_ptr<CaptureLoader> m_loader;
    HandBack<CaptureController> m_handBack{this};
    BackgroundWorker m_fileWorker; // opens recordings, exports, ends recordings
};

} // namespace ambrel
