#pragma once

#include "core/Result.h"

#include <QStringList>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

// What ambrel-check is asked to do: a plan on a capture, or on the broker live for a while.
struct CheckOptions {
    std::string plan;
    std::string capture;  // a capture to judge; empty: live
    std::string baseline; // an earlier capture to compare with
    std::optional<std::chrono::seconds> duration;
    std::string record;       // live: the messages also go to this capture
    std::string settings;     // Ambrel.json: the broker
    std::string feed;         // Ambrel.feed.json: the message format and topic of a live run
    std::string passwordFile; // when the Secret Service has none
    std::string codecs;       // Ambrel.codecs.json
    bool codecsGiven = false; // named on the command line: it must be there
    std::string junit;
    std::string html;
    std::string pdf;
    std::string json;
    bool quiet = false;
    bool suggestPlan = false;         // propose a plan from the capture instead of judging one
    std::vector<std::string> devices; // with suggestPlan: only these

    bool help = false;
    bool version = false;
};

// The options from the command line (without the program's name). The settings and codecs
// files default to the working directory's. Errors are one line, for "ambrel-check: <error>".
Result<CheckOptions> parseCheckOptions(const QStringList& arguments,
                                       const std::string& workingDirectory);

// The text of --help.
std::string checkUsage();

} // namespace ambrel
