// What the window takes from the environment when the user asks for it:
// publishing to an MQTT broker (OSTREL_MQTT_URL), writing to a time-series
// database (OSTREL_INFLUX_URL) and a port to connect at start
// (OSTREL_CONNECT, for a desktop autostart entry).
#include <QTimer>
#include <cstdlib>

#include "core/clock.h"
#include "core/mqtt_text.h"
#include "core/ports.h"
#include "core/settings.h"
#include "window/Unit1.h"

namespace {
constexpr const char* kBrokerCaption = "Broker MQTT";

const char* Env(const char* name) { return std::getenv(name); }

void ShowLater(QObject* context, const std::string& text) {
    Application->MessageBoxLater(context, text, kBrokerCaption, TMsgIcon::Stop);
}
}  // namespace

void TForm1::StartFromEnvironment() {
    std::string error;
    // One number a measurement for the broker and the database alike.
    const auto sequence = std::make_shared<SequenceStore>("", NowMs());
    if (auto settings = InfluxSettingsFrom(Env, "", "ostrel-demo", error)) {
        Database = new TInfluxWriter(this, *settings, sequence);
        Database->OnEvent = [this](TObject*, const std::string&) { ShowLinkState(); };
        Database->Start();
    } else if (!error.empty()) {
        Application->MessageBoxLater(this, "Impostazione non valida, nessuna scrittura nel database:\n" + error,
                                     "Database", TMsgIcon::Stop);
    }
    if (auto settings = MqttSettingsFrom(Env, "", "ostrel-demo", Timer1->Interval(), error)) {
        Publisher = new TMqttPublisher(this, *settings, OSTREL_VERSION, sequence);
        Publisher->OnEvent = [this](TObject*, const std::string&) { ShowLinkState(); };
        Publisher->OnRefused = [this](TObject*, const std::string& reason) {
            ShowLinkState();
            ShowLater(this, "Il broker MQTT rifiuta la connessione:\n" + reason +
                                "\nLa pubblicazione riprova da sola; grafici e registrazione continuano.");
        };
        Publisher->OnConfirm = [this](const std::string& by, const std::string& comment) {
            std::string why;
            Pipeline.ConfirmAlarms(NowMs(), by, "MQTT", comment, why);
        };
        Publisher->SetAlarmLimits(Pipeline.Alarms().Limits());
        Publisher->Start();
    } else if (!error.empty()) {
        ShowLater(this, "Impostazione non valida, nessuna pubblicazione:\n" + error);
    }
    WireDelivery();
    if (const char* port = Env("OSTREL_CONNECT"); port != nullptr && *port != '\0') {
        const int n = ComNumber(port);
        if (n < 1 || n > kPortCount || std::string(port).rfind("COM", 0) != 0) {
            Application->MessageBoxLater(this, "OSTREL_CONNECT non valido: \"" + std::string(port) + "\" (da COM1 a COM16)",
                                         "Seriale Locale", TMsgIcon::Stop);
            return;
        }
        cboxSer->SetItemIndex(n - 1);
        // As a click on "Connetti" once the loop runs.
        QTimer::singleShot(0, this, [this] { SpeedButton1->click(); });
    }
}

void TForm1::PublishAvailability() {
    Publisher->SetAvailable(Link->Up() && !Pipeline.Answers().Silent(NowMs()));
}
