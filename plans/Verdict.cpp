/*
 * Sums up the states of single expectations into a device's overall state, counts, the plan's pass
 * or fail and a summary line. Counts are handled through one table of member pointers, so adding a
 * state, merging and subtracting run over the same four fields. PlanVerdicts uses a ready tally if
 * it has one and otherwise adds up its devices.
 */
#include "plans/Verdict.h"

#include <array>

namespace ambrel {

std::string_view stateText(VerdictState state) {
    switch (state) {
    case VerdictState::Passed:
        return "通过";
    case VerdictState::Failed:
        return "失败";
    case VerdictState::Pending:
        return "进行中";
    case VerdictState::NoData:
        return "无数据";
    }
    return "?";
}

// Past kMaxPoints, every other point goes: the chart keeps the whole span, less densely.
void DeviceSeries::add(SeriesPoint point) {
    // 1000 points become 500 before the new one makes 501. New points are all taken, so older
    // stretches get thinned more often than recent ones.
    if (points.size() >= kMaxPoints) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < points.size(); i += 2) {
            points[kept++] = points[i];
        }
        points.resize(kept);
    }
    points.push_back(point);
}

// Failed if any expectation failed; otherwise pending or without data if any is; passed when
// all passed.
VerdictState DeviceVerdict::overall() const {
    VerdictState worst = VerdictState::Passed;
    for (const ExpectationVerdict& expectation : expectations) {
        if (expectation.state == VerdictState::Failed) {
            return VerdictState::Failed;
        }
        // Between pending and no data, the one that comes first in the list stands. An empty list
        // stays passed.
        if (expectation.state != VerdictState::Passed && worst == VerdictState::Passed) {
            worst = expectation.state;
        }
    }
    return worst;
}

namespace {

// In the order of VerdictState.
constexpr std::array kCountFields{&VerdictCounts::passed, &VerdictCounts::failed,
                                  &VerdictCounts::pending, &VerdictCounts::noData};

} // namespace

void VerdictCounts::add(VerdictState state) {
    // The state's number is the index, so the table must match the enumerators in order and
    // number.
    ++(this->*kCountFields[static_cast<std::size_t>(state)]);
}

VerdictCounts& VerdictCounts::operator+=(const VerdictCounts& other) {
    for (const auto field : kCountFields) {
        this->*field += other.*field;
    }
    return *this;
}

VerdictCounts& VerdictCounts::operator-=(const VerdictCounts& other) {
    for (const auto field : kCountFields) {
        // The fields are unsigned: subtract only counts added before, or they wrap round.
        this->*field -= other.*field;
    }
    return *this;
}

VerdictCounts DeviceVerdict::counts() const {
    VerdictCounts counts;
    for (const ExpectationVerdict& expectation : expectations) {
        counts.add(expectation.state);
    }
    return counts;
}

PlanVerdicts::Counts PlanVerdicts::counts() const {
    // Verdicts made with VerdictDetail::Counts hold no devices, so there the tally is the only
    // source.
    if (tally) {
        return *tally;
    }
    Counts counts;
    for (const auto& device : devices) {
        counts += device->counts();
    }
    return counts;
}

bool PlanVerdicts::passed() const {
    const Counts all = counts();
    // Needs at least one passed expectation, so a run with nothing to judge does not pass.
    return all.failed == 0 && all.pending == 0 && all.noData == 0 && all.passed > 0;
}

std::string summaryText(const PlanVerdicts::Counts& counts) {
    std::string text = "测试:通过 " + std::to_string(counts.passed) + " · 失败 " +
                       std::to_string(counts.failed) + " · 进行中 " +
                       std::to_string(counts.pending);
    if (counts.noData > 0) {
        text += " · 无数据 " + std::to_string(counts.noData);
    }
    return text;
}

} // namespace ambrel
