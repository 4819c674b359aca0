#include "providers/UGatewayErrors.h"

#include <nlohmann/json.hpp>

namespace {

struct TCodeText {
  int Code;
  const char* Text;
};

// smstrade's response codes (the gateway answers with the code alone), from section 2.1 "Response Codes" of
// its API document "HTTP API - Ausführliche Spezifikationen", version 2.2, as two public reproductions of it
// give them: smstrade's own PHP example (10 "Empfänger fehlerhaft", 20 "Absenderkennung zu lang",
// 30 "Nachrichtentext zu lang", 31 "Messagetyp nicht korrekt", 40 "Falscher SMS-Typ", 50 "Fehler bei
// Login", 60 "Guthaben zu gering", 70 "Netz wird von Route nicht unterstützt", 71 "Feature nicht über diese
// Route möglich", 80 "SMS konnte nicht versendet werden", 90 "Versand nicht möglich", 100 "SMS wurde
// erfolgreich versendet") and a test double of the API v2.2 (10 invalid recipient number, 20 invalid sender
// number, 30 invalid message format, 31 invalid message type, 40 invalid route, 50 authentication failed,
// 60 insufficient funds, 70 network not covered by route, 71 invalid feature for selected route,
// 80 handover to SMS-C failed). The advice after each meaning is ours.
constexpr TCodeText kSmstradeCodes[] = {
    {10, "Empfängernummer ungültig. Bitte die Nummer prüfen."},
    {20, "Absenderkennung ungültig oder zu lang. Bitte den Absender in den Einstellungen prüfen."},
    {30, "Nachrichtentext ungültig oder zu lang. Bitte den Text prüfen."},
    {31, "Nachrichtentyp ungültig. Bitte den Anbieter fragen."},
    {40, "SMS-Route ungültig. Bitte den Accountnamen (die Route, z. B. „basic“) in den Einstellungen prüfen."},
    {50, "Anmeldung fehlgeschlagen. Bitte den Key (Passwort) in den Einstellungen prüfen."},
    {60, "Guthaben reicht nicht aus. Bitte das Guthaben beim Anbieter aufladen."},
    {70, "Das Netz des Empfängers wird von dieser Route nicht bedient. Bitte eine andere Route wählen."},
    {71, "Diese Funktion ist über diese Route nicht möglich. Bitte eine andere Route wählen."},
    {80, "Übergabe an das SMS-Center fehlgeschlagen. Bitte später erneut versuchen."},
    {90, "Versand nicht möglich. Bitte den Anbieter fragen."},
};

// MessageBird REST API, "Errors": an error answer carries {"errors":[{"code", "description",
// "parameter"}]}. The codes, as the client libraries for that API carry them as constants: 2 Request not
// allowed (incorrect access_key), 9 Missing params, 10 Invalid params, 20 Not found, 25 Not enough
// balance, 98 API not found, 99 Internal error. The advice after each meaning is ours.
constexpr TCodeText kMessageBirdCodes[] = {
    {2, "Zugriff verweigert, der Key ist falsch. Bitte den Key (Passwort) in den Einstellungen prüfen."},
    {9, "Angaben fehlen, z. B. ein gültiger Empfänger. Bitte Nummer und Absender prüfen."},
    {10, "Angaben ungültig, z. B. Empfänger oder Absender. Bitte Nummer und Absender prüfen."},
    {20, "Nicht gefunden."},
    {25, "Guthaben reicht nicht aus. Bitte das Guthaben beim Anbieter aufladen."},
    {98, "Schnittstelle nicht gefunden. Bitte den Anbieter fragen."},
    {99, "Interner Fehler beim Anbieter. Bitte später erneut versuchen."},
};

template <size_t N>
std::string Lookup(const TCodeText (&table)[N], long long code) {
  for (const TCodeText& entry : table)
    if (entry.Code == code) return entry.Text;
  return std::string();
}

}  // namespace

std::string ExplainSmstradeAnswer(const std::string& answer) {
  // Only an answer that is a code and nothing else: "100\n" or a page with digits is no documented code.
  if (answer.empty() || answer.size() > 3) return std::string();
  for (char c : answer)
    if (c < '0' || c > '9') return std::string();
  return Lookup(kSmstradeCodes, std::stoll(answer));
}

std::string ExplainMessageBirdAnswer(const std::string& answer) {
  const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (!doc.is_object() || !doc.contains("errors") || !doc["errors"].is_array() || doc["errors"].empty())
    return std::string();
  const nlohmann::json& first = doc["errors"][0];
  if (!first.is_object() || !first.contains("code") || !first["code"].is_number_integer()) return std::string();
  return Lookup(kMessageBirdCodes, first["code"].get<long long>());
}

std::string WithExplanation(const std::string& text, const std::string& explanation) {
  return explanation.empty() ? text : text + " – " + explanation;
}
