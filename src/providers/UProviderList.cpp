// The registry is filled here, in one place, so the order in which the setup dialog lists the providers
// does not depend on the order in which the linker happens to initialise the provider files.
#include "providers/UHttpBase.h"
#include "providers/UHttp_12voip.h"
#include "providers/UHttp_LOX24.h"
#include "providers/UHttp_MessageBird.h"
#include "providers/UHttp_esendex.h"
#include "providers/UHttp_esendex2.h"
#include "providers/UHttp_sms4.h"
#include "providers/UHttp_smscreator.h"
#include "providers/UHttp_smstrade.h"
#include "providers/UHttp_textapp.h"
#include "providers/uhttp_berlinsms.h"

namespace {

void Register(TProviderRegistry& registry, const char* name, TAPIClass apiClass, const char* url,
              const char* note = "") {
  registry.Add(name, std::make_unique<TAPIRegister>(apiClass, ProviderHelpHTML(url, note)));
}

void RegisterProviders(TProviderRegistry& r) {
  Register(r, "12voip API", &THTTP12voipAPI::Create, "https://www.12voip.com/");
  Register(r, "Esendex API", &THTTPEssendexAPI::Create, "https://www.esendex.de/");
  Register(r, "textanyware API", &THTTPTextappAPI::Create, "https://www.textanywhere.com/",
           "Zugangsdaten aus Adminpanel!");
  Register(r, "Esendex Message Dispatcher API", &THTTPEssendexAPI2::Create, "https://developers.esendex.com/");
  Register(r, "SMS4 API", &THTTPSMS4API::Create, "https://www.sms4.de/");
  Register(r, "SMS Creator API", &THTTPSMSCreatorAPI::Create, "https://www.smscreator.de/",
           "Account ist der SMS-Typ (6)");
  Register(r, "smstrade API", &THTTPSMSTradeAPI::Create, "https://www.smstrade.de/",
           "Passwort ist Ihr Key, bei Account \"basic\"");
  Register(r, "messagebird API", &THTTPMessageBirdAPI::Create, "https://www.messagebird.com/",
           "Passwort ist Ihr Key");
  Register(r, "LOX24 API", &THTTPLOX24API::Create, "https://www.lox24.eu/", "Accountname ist die ServiceID!");
  Register(r, "BerlinSMS API", &THTTPBerlinSMSAPI::Create, "https://www.berlinsms.de/");
}

}  // namespace

TProviderRegistry& ProviderRegistry() {
  // Created before the first registration, filled once; its entries go with it at program end.
  static TProviderRegistry registry;
  static const bool filled = (RegisterProviders(registry), true);
  (void)filled;
  return registry;
}
