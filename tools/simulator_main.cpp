// ambrel-gateway-simulator: publishes uplinks of simulated gateways and prints the downlinks
// that reach them; a device answers a downlink in its next uplink (its payload, on its port).
#include "broker/MqttClient.h"
#include "core/Hex.h"
#include "json/Base64.h"
#include "json/JsonTree.h"
#include "messages/DownlinkMessage.h"
#include "messages/FeedFormat.h"
#include "tools/GatewaySimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Called on the client's thread for the gateway format. A body that decodes is printed and passed
// to simulator.answer; one that does not is printed with its error and gets no answer.
void printDownlink(std::string_view topic, std::string_view body,
                   ambrel::GatewaySimulator& simulator) {
    const auto down = ambrel::decodeDownlink(body);
    if (!down) {
        // A string_view need not end in a null character, so the topic is printed with its length.
        std::printf("downlink on %.*s that does not decode: %s\n", static_cast<int>(topic.size()),
                    topic.data(), down.error().message.c_str());
    } else {
        const ambrel::AppDown& app = down->App;
        const std::string hex = ambrel::hexText(app.UserData.Payload);
        std::printf("downlink on %.*s: device %s, token %u, port %u, payload %s\n",
                    static_cast<int>(topic.size()), topic.data(), app.MoteEui.c_str(), app.Token,
                    app.UserData.Port, hex.c_str());
        simulator.answer(app.MoteEui, app.UserData.Port, app.UserData.Payload);
    }
    // Standard output is buffered in full when it goes to a pipe or file; the flush shows each
    // downlink as it comes.
    std::fflush(stdout);
}

// A network server's downlink: ChirpStack's {"devEui", "fPort", "data"} or TTS's
// {"downlinks": [{"f_port", "frm_payload"}]}, the device named by the topic.
void printServerDownlink(std::string_view topic, std::string_view body,
                         ambrel::GatewaySimulator& simulator) {
    const auto tree = ambrel::json::parseTree(body);
    // Null when the body does not parse. `member` passes null on, so this case and a missing field
    // both end in the one check of `port` and `data` below.
    const ambrel::json::TreeNode* message = tree ? &*tree : nullptr;
    const auto member = [](const ambrel::json::TreeNode* node,
                           std::string_view key) -> const ambrel::json::TreeNode* {
        if (node == nullptr) {
            return nullptr;
        }
        for (const auto& child : node->children) {
            if (child.key == key) {
                return &child;
            }
        }
        return nullptr;
    };
    // For a TTS body the fields are looked up in the first entry of the list; further entries are
    // neither printed nor answered. With no list, or an empty one, the lookup stays at the top
    // level.
    if (const auto* list = member(message, "downlinks"); list && !list->children.empty()) {
        message = &list->children.front();
    }
    const auto* port =
        member(message, "fPort") ? member(message, "fPort") : member(message, "f_port");
    const auto* data =
        member(message, "data") ? member(message, "data") : member(message, "frm_payload");
    std::string bytes;
    // The tests stop at the first that is true, so `data` is decoded only once both fields are
    // known to exist.
    if (port == nullptr || data == nullptr || !ambrel::decodeBase64(data->text, bytes)) {
        std::printf("downlink on %.*s that does not decode\n", static_cast<int>(topic.size()),
                    topic.data());
    } else {
        const std::string device = ambrel::GatewaySimulator::deviceOfDownlinkTopic(topic);
        std::printf("downlink on %.*s: device %s, port %s, payload %s\n",
                    static_cast<int>(topic.size()), topic.data(), device.c_str(),
                    port->text.c_str(), ambrel::hexText(bytes).c_str());
        simulator.answer(device, std::atoi(port->text.c_str()), bytes);
    }
    std::fflush(stdout);
}

// toInt leaves `ok` false on text such as "abc", on an empty value and on numbers beyond int; -3
// converts but is refused by the second test. Either way the program ends with status 2, so
// callers need no check of their own.
int intOption(const QCommandLineParser& parser, const QString& name) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < 0) {
        std::fprintf(stderr, "--%s needs a whole number of at least 0\n", qPrintable(name));
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ambrel-gateway-simulator");
    QCoreApplication::setApplicationVersion(AMBREL_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Publishes LoRa uplinks of simulated gateways on /gateway/<gateway>/up and prints every "
        "downlink published on /gateway/+/down.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"host", "Broker host.", "host", "127.0.0.1"},
        {"port", "Broker port.", "port", "1883"},
        {"username", "User name.", "name", ""},
        {"password", "Password.", "password", ""},
        {"gateways", "Number of gateways.", "n", "3"},
        {"devices", "Number of devices.", "n", "20"},
        {"rate", "Uplinks per second; 0 publishes as fast as the broker takes them.", "n", "5"},
        {"count", "Uplinks to publish before ending; 0 runs until stopped.", "n", "0"},
        {"malformed-every", "Every n-th body does not decode; 0 for none.", "n", "50"},
        {"seed", "Seed of the random choices.", "n", "1"},
        {"chatty",
         "The first n devices send at SF12 with the longest payload, far over a 1 % "
         "duty cycle.",
         "n", "0"},
        {"lpp",
         "The n devices after the chatty ones send CayenneLPP payloads: a temperature, a "
         "humidity and a battery voltage.",
         "n", "0"},
        {"format",
         "The messages' format: gateway (the default), chirpstack (ChirpStack v4's events) or "
         "tts (The Things Stack v3's).",
         "name", "gateway"},
        {"print", "Write the uplink bodies to standard output, one per line, instead of "
                  "publishing them (for mosquitto_pub -l)."},
    });
    // Ends the program itself for --help, --version and options it does not know, so the code
    // below sees only known options.
    parser.process(app);

    ambrel::SimulatorSettings settings;
    settings.gateways = intOption(parser, "gateways");
    settings.devices = intOption(parser, "devices");
    settings.malformedEvery = intOption(parser, "malformed-every");
    // The cast cannot wrap, since intOption has refused negative numbers.
    settings.seed = static_cast<unsigned>(intOption(parser, "seed"));
    settings.chattyDevices = intOption(parser, "chatty");
    settings.cayenneDevices = intOption(parser, "lpp");
    const auto format = ambrel::feedFormatOfKey(parser.value("format").toStdString());
    if (!format) {
        std::fprintf(stderr, "--format needs gateway, chirpstack or tts\n");
        return 2;
    }
    settings.format = *format;
    const int rate = intOption(parser, "rate");
    const int count = intOption(parser, "count");

    // Needs no broker, as it ends before a client is made. The rate is not applied, and with a
    // count of 0 it writes until the process is stopped.
    if (parser.isSet("print")) {
        ambrel::GatewaySimulator simulator(settings);
        for (int made = 0; count == 0 || made < count; ++made) {
            const auto uplink = simulator.next();
            std::fwrite(uplink.body.data(), 1, uplink.body.size(), stdout);
            std::fputc('\n', stdout);
        }
        return 0;
    }

    // Before the client: the client's thread answers downlinks through it until the client goes.
    ambrel::GatewaySimulator simulator(settings);
    ambrel::ClientOptions options;
    options.serverAddr =
        parser.value("host").toStdString() + ":" + parser.value("port").toStdString();
    options.username = parser.value("username").toStdString();
    options.password = parser.value("password").toStdString();
    ambrel::MqttClient client(options);
    if (const auto connected = client.connect(); !connected) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", options.serverAddr.c_str(),
                     connected.error().message.c_str());
        // Status 1 means trouble with the broker, here and after the last uplink; a wrong option
        // value gives 2.
        return 1;
    }
    // Both captured objects are declared before the client, so they outlive it and its callbacks.
    client.subscribe(ambrel::GatewaySimulator::downlinkFilter(settings.format), 0,
                     [&simulator, &settings](std::string_view topic, std::string_view body) {
                         // ChirpStack and TTS share one printer, which tries the field names of
                         // both.
                         if (settings.format == ambrel::FeedFormat::Gateway) {
                             printDownlink(topic, body, simulator);
                         } else {
                             printServerDownlink(topic, body, simulator);
                         }
                     });
    // The gap between uplinks: a rate of 5 gives 200 ms. A rate of 0 must not reach the division,
    // and then the loop does not wait between uplinks.
    const auto pause = rate > 0 ? std::chrono::nanoseconds(1s) / rate : std::chrono::nanoseconds(0);
    auto due = std::chrono::steady_clock::now();
    // `sent` counts attempts: an uplink whose publish fails is not sent again and still uses up
    // one of `count`. With a count of 0 the loop has no end, so the confirmed message after it is
    // for counted runs.
    for (int sent = 0; count == 0 || sent < count; ++sent) {
        if (rate > 0) {
            std::this_thread::sleep_until(due);
            // Adding to the due time rather than to the current time keeps the average rate: after
            // a delay the due times lie in the past, and sleep_until returns at once until the
            // loop has caught up.
            due += pause;
        }
        const auto uplink = simulator.next();
        if (!client.publish(uplink.topic, uplink.body, 0, false)) {
            std::this_thread::sleep_for(100ms); // reconnecting: try the next one a bit later
        }
    }
    // Everything published before an acknowledged message has been written out.
    if (const auto flushed = client.publishConfirmed("/gateway/simulator/end", "", 30s); !flushed) {
        std::fprintf(stderr, "the last uplinks may not have reached the broker: %s\n",
                     flushed.error().message.c_str());
        return 1;
    }
    return 0;
}
