#pragma once

#include "app/FilePicker.h"
#include "app/codecs/CodecAsks.h"
#include "capture/TableExport.h"
#include "codecs/CodecPackage.h"
#include "codecs/CodecRules.h"
#include "codecs/CodecWorker.h"
#include "codecs/DownlinkEncoding.h"
#include "core/BackgroundWorker.h"
#include "core/HandBack.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace ambrel {

class FrameFeed;

class StreamStatusBar;
struct FrameBatch;

// Payload codecs (工具 → 负载解码器…): the rules and their file Ambrel.codecs.json, decoding
// every frame that reaches the table on the codec worker, and decoding on demand what someone
// looks at (the details, an export). The status bar says when decoding falls behind.
class CodecController : public QObject, public CodecAsks {
    Q_OBJECT

public:
    CodecController(FrameFeed& feed, StreamStatusBar* status, QWidget* owner);
    ~CodecController() override;

    // Reads the rules beside the settings file. A file that cannot be used is said on standard
    // error, gives no rules, and is kept as .bad before the rules are first saved.
    void load(const std::string& workingDirectory);
    // 工具 → 负载解码器….
    void showDialog();
    // Takes new rules: decodes with them from now on, and saves them (on a worker: a failure to
    // write comes later, in a box; rules the file could not hold are refused at once).
    Status applyRules(const CodecRules& rules);
    // Waits until the rules given so far are in their file, at most `limit`.
    bool waitForSaves(std::chrono::milliseconds limit);
    const CodecRules& rules() const override { return m_rules; }

    void decodeNow(CodecFrame frame,
                   std::function<void(std::optional<DecodedPayload>)> done) override;
    void checkRules(const CodecRules& rules, std::function<void(Status)> done) override;
    void testRule(const CodecRule& rule, std::string payload, int port,
                  std::function<void(DecodedPayload)> done) override;
    void importPackage(std::string path, std::function<void(Result<CodecPackage>)> done) override;
    void checkPackage(std::string path,
                      std::function<void(Result<std::vector<ExampleOutcome>>)> done) override;
    void encodeDownlink(CodecRule rule, std::string data,
                        std::function<void(DownlinkEncoding)> done) override;
    // Adds "decoded" or "decode_errors" to exported lines, decoding on the exporting threads
    // with the rules of now.
    ExtraMembersMaker exportMembers() const;

    // After "清空数据": results for the rows that went are dropped.
    void clear();
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

signals:
    void decoded(const std::vector<ambrel::DecodedFrame>& frames);

private:
    void submit(const FrameBatch& batch, std::int64_t firstIndex);
    void onDecoded(std::vector<DecodedFrame> frames);
    void showState();
    void onWorker(std::function<void(CodecSet&)> task);
    // Runs `work` on the worker, before the live backlog, and hands what it gives to `done` on
    // the UI thread (unless this controller has gone by then).
    template <class T>
    void askWorker(std::function<T(CodecSet&)> work, std::function<void(T)> done) {
        onWorker([back = m_handBack.handle(), work = std::move(work),
                  done = std::move(done)](CodecSet& set) {
            back.post(
                [done, answer = work(set)](CodecController&) mutable { done(std::move(answer)); });
        });
    }

    StreamStatusBar* m_status;
    QWidget* m_owner;
    FilePicker m_picker = systemFilePicker();
    CodecRules m_rules;
    std::string m_rulesFile;
    bool m_rulesFileUnusable = false; // set aside before the first save
    std::uint64_t m_epoch = 0;
    std::uint64_t m_skipped = 0; // frames refused by a worker too far behind
    QString m_pauseNote; // the last "解码器 … 连续超时,已暂停 N 秒" of a decoded frame
    std::chrono::steady_clock::time_point m_pauseNoted;
    // Decoded by the worker, not yet taken by the UI thread.
    std::shared_ptr<std::atomic<std::size_t>> m_inTransit =
        std::make_shared<std::atomic<std::size_t>>(0);
    QTimer m_stateTimer;
    HandBack<CodecController> m_handBack{this};
    BackgroundWorker m_fileWorker; // writes the rules' file
    CodecWorker m_worker;          // last: its results reach this through m_handBack
};

} // namespace ambrel
