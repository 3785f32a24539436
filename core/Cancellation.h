#pragma once

#include "core/Result.h"

#include <atomic>
#include <memory>

namespace ambrel {

// The one way long work is cancelled: the user's side calls cancel(), the work asks
// cancelled() between steps and then ends with cancelledError(). Copies share one flag.
class Cancellation {
public:
    void cancel() const { m_flag->store(true, std::memory_order_relaxed); }
    bool cancelled() const { return m_flag->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag = std::make_shared<std::atomic<bool>>(false);
};

inline Error cancelledError() {
    return Error{"已取消", ErrorKind::Cancelled};
}

} // namespace ambrel
