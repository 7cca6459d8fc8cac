#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <vector>

// A recognition engine. Both operations are awaited from the main thread and resume there;
// failures are thrown (harlune::Error, or the platform's own error kept whole). Engines live
// in a shared_ptr and every operation keeps its own reference to its engine while it runs.
class ASREngine : public std::enable_shared_from_this<ASREngine> {
public:
    virtual ~ASREngine() = default;

    // Makes the engine ready; transcribe does not need it to have run first.
    virtual QCoro::Task<void> prepare() = 0;
    // 16 kHz mono float samples in, trimmed text out; empty text means nothing was recognized.
    virtual QCoro::Task<QString> transcribe(std::vector<float> samples) = 0;
    // From the owner at quit: stops the engine's work off the main thread where it can stop and
    // waits for it, so that the platform objects that work uses may go away.
    virtual void finishBackgroundWork() {}
};
