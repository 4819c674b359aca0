#include "providers/UGatewayErrors.h"

#include <nlohmann/json.hpp>

namespace {

struct TCodeText {
  int Code;
  const char* Text;
};

// smstrade HTTP API, "Ausführliche Spezifikationen", version 2.2, section 2.1 "Response Codes" (the
// gateway answers with the code alone). The meanings as the specification and smstrade's own PHP
// example list them: 10 Empfängernummer nicht korrekt, 20 Absenderkennung nicht korrekt (zu lang),
// 30 Nachrichtentext nicht korrekt (zu lang), 31 Messagetyp nicht korrekt, 40 SMS Route nicht korrekt,
// 50 Identifikation fehlgeschlagen, 60 nicht genügend Guthaben, 70 Netz wird von Route nicht abgedeckt,
// 71 Feature nicht über diese Route möglich, 80 Übergabe an SMS-C fehlgeschlagen, 90 Versand nicht
// möglich; 100 means sent. The advice after each meaning is ours.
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

// MessageBird REST API reference, "Errors": an error answer carries {"errors":[{"code", "description",
// "parameter"}]}, with the codes 2 Request not allowed (incorrect access_key), 9 Missing params,
// 10 Invalid params, 20 Not found, 25 Not enough balance, 98 API not found, 99 Internal error (the same
// list the gateway's client libraries carry as constants). The advice after each meaning is ours.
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
