// What the gateways' documentation says, as the program applies it: the meaning of their error codes and
// how each picks the encoding the counter has to follow.
#include <gtest/gtest.h>

#include "providers/UGatewayCoding.h"
#include "providers/UGatewayErrors.h"

namespace {

TEST(GatewayErrors, SmstradeCodes) {
  // One row per code of the list of response codes in smstrade's API document.
  const std::pair<const char*, const char*> documented[] = {
      {"10", "Empfängernummer ungültig. Bitte die Nummer prüfen."},
      {"20", "Absenderkennung ungültig oder zu lang. Bitte den Absender in den Einstellungen prüfen."},
      {"30", "Nachrichtentext ungültig oder zu lang. Bitte den Text prüfen."},
      {"31", "Nachrichtentyp ungültig. Bitte den Anbieter fragen."},
      {"40", "SMS-Route ungültig. Bitte den Accountnamen (die Route, z. B. „basic“) in den Einstellungen prüfen."},
      {"50", "Anmeldung fehlgeschlagen. Bitte den Key (Passwort) in den Einstellungen prüfen."},
      {"60", "Guthaben reicht nicht aus. Bitte das Guthaben beim Anbieter aufladen."},
      {"70", "Das Netz des Empfängers wird von dieser Route nicht bedient. Bitte eine andere Route wählen."},
      {"71", "Diese Funktion ist über diese Route nicht möglich. Bitte eine andere Route wählen."},
      {"80", "Übergabe an das SMS-Center fehlgeschlagen. Bitte später erneut versuchen."},
      {"90", "Versand nicht möglich. Bitte den Anbieter fragen."},
  };
  for (const auto& [code, text] : documented) EXPECT_EQ(ExplainSmstradeAnswer(code), text) << code;
  // Codes without a documented meaning, and answers that are no code at all, are left as they are.
  for (const char* other : {"11", "999", "100", "100\n", " 10", "10 ", "", "abc", "0010", "<html>10</html>"})
    EXPECT_EQ(ExplainSmstradeAnswer(other), "") << other;
  EXPECT_EQ(WithExplanation("10", ExplainSmstradeAnswer("10")), "10 – Empfängernummer ungültig. Bitte die Nummer prüfen.");
  EXPECT_EQ(WithExplanation("77", ExplainSmstradeAnswer("77")), "77");
}

TEST(GatewayErrors, MessageBirdCodes) {
  const std::pair<int, const char*> documented[] = {
      {2, "Zugriff verweigert, der Key ist falsch. Bitte den Key (Passwort) in den Einstellungen prüfen."},
      {9, "Angaben fehlen, z. B. ein gültiger Empfänger. Bitte Nummer und Absender prüfen."},
      {10, "Angaben ungültig, z. B. Empfänger oder Absender. Bitte Nummer und Absender prüfen."},
      {20, "Nicht gefunden."},
      {25, "Guthaben reicht nicht aus. Bitte das Guthaben beim Anbieter aufladen."},
      {98, "Schnittstelle nicht gefunden. Bitte den Anbieter fragen."},
      {99, "Interner Fehler beim Anbieter. Bitte später erneut versuchen."},
  };
  for (const auto& [code, text] : documented) {
    const std::string answer =
        R"({"errors":[{"code":)" + std::to_string(code) + R"(,"description":"x","parameter":null}]})";
    EXPECT_EQ(ExplainMessageBirdAnswer(answer), text) << code;
  }
  for (const char* other : {R"({"errors":[{"code":21,"description":"Bad request"}]})", R"({"errors":[]})",
                            R"({"errors":[{"code":"25"}]})", R"({"id":"0c9f"})", "Internal error", ""})
    EXPECT_EQ(ExplainMessageBirdAnswer(other), "") << other;
}

TEST(GatewayCoding, TheCounterCountsAsEachProviderSends) {
  // 100 German characters: one GSM SMS at a gateway that picks the encoding by the text, two at smstrade,
  // whose request always asks for a Unicode SMS.
  const std::u16string text = u"Guten Tag, Ihr Termin ist morgen um 9:00 Uhr in der Praxis. Bitte bringen Sie Ihre Karte mit. Danke!";
  ASSERT_EQ(text.size(), 100u);
  const TSmsCount smstrade = CountSms(text, SmsCodingFor("smstrade API"));
  EXPECT_TRUE(smstrade.Unicode);
  EXPECT_EQ(smstrade.Parts, 2);
  EXPECT_EQ(CountSms(text, SmsCodingFor("SMSTRADE api")).Parts, 2) << "names compare without regard to case";
  const TSmsCount voip = CountSms(text, SmsCodingFor("12voip API"));
  EXPECT_FALSE(voip.Unicode);
  EXPECT_EQ(voip.Parts, 1);
  // TextAnywhere cuts its Unicode parts at 66 characters: 133 units are three parts there, two elsewhere.
  const std::u16string polish = u"\u0142" + std::u16string(132, u'a');
  EXPECT_EQ(CountSms(polish, SmsCodingFor("textanyware API")).Parts, 3);
  EXPECT_EQ(CountSms(polish, SmsCodingFor("messagebird API")).Parts, 2);
  EXPECT_FALSE(CountSms(u"Hallo", SmsCodingFor("textanyware API")).Unicode);
}

}  // namespace
