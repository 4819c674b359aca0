/*
 * Turns the console sender's UTF-16 arguments into a TSmsSendArgs and builds the usage text.
 * ParseSmsSendArgs first reads each argument against the option table, refusing unknown, repeated
 * or malformed options. It then checks the combinations: help, version and the provider list need
 * nothing else, a batch send refuses --to and --address-id, and a single send needs --to and
 * --text. Every failure is one German line in error.
 */
#include "smssend/USmsSendArgs.h"

#include <climits>

#include "util/UAnsi.h"

namespace {

enum class TOptionKind { Flag, Value };

struct TOption {
  const char16_t* Name;
  TOptionKind Kind;
};

// Names match exactly and with case; a Value option takes the next argument or its inline
// "=value", while a Flag takes no value.
constexpr TOption kOptions[] = {
    {u"--to", TOptionKind::Value},         {u"--text", TOptionKind::Value},
    {u"--data", TOptionKind::Value},       {u"--provider", TOptionKind::Value},
    {u"--address-id", TOptionKind::Value}, {u"--dry-run", TOptionKind::Flag},
    {u"--list-providers", TOptionKind::Flag}, {u"--help", TOptionKind::Flag},
    {u"--version", TOptionKind::Flag},
    {u"--gsm", TOptionKind::Flag},
    {u"--batch", TOptionKind::Value},      {u"--per-minute", TOptionKind::Value},
    {u"--resend-unknown", TOptionKind::Flag},
};

// The pace of a batch send: messages per minute, at least one, at most one a millisecond.
constexpr int kMaxPerMinute = 60000;

std::string Ansi(const std::u16string& text) { return WideToAnsi(text); }

// A decimal address number: digits only, no sign, within the range the suite's address numbers have.
std::optional<int> ParseAddressId(const std::u16string& text) {
  // Ten digits at most, so the value always fits in a long long (9999999999) before the INT_MAX
  // check; leading zeros are accepted, "007" gives 7.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  // For example "2147483648" has ten digits but is one above INT_MAX and is refused.
  if (value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

bool ParseSmsSendArgs(const std::vector<std::u16string>& args, TSmsSendArgs& out, std::string& error) {
  // Starts from the defaults, so fields set before the call never survive, even when parsing
  // fails.
  out = TSmsSendArgs{};
  std::vector<std::u16string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    // These two spellings are outside the table, so they skip the duplicate check and may be given
    // more than once.
    if (arg == u"-h" || arg == u"/?") {
      out.Help = true;
      continue;
    }
    std::u16string name = arg;
    std::optional<std::u16string> inlineValue;
    const size_t eq = arg.find(u'=');
    // Only an argument starting with "--" is split, at its first "="; "--text=a=b" gives the name
    // "--text" and the value "a=b".
    if (arg.rfind(u"--", 0) == 0 && eq != std::u16string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    const TOption* option = nullptr;
    for (const TOption& o : kOptions)
      if (name == o.Name) option = &o;
    if (!option) {
      // A lone "-" or any word without a leading "-" counts as an unexpected argument rather than
      // an unknown option.
      error = arg.rfind(u"-", 0) == 0 && arg.size() > 1 ? "Unbekannte Option: " + Ansi(arg)
                                                         : "Unerwartetes Argument: " + Ansi(arg);
      return false;
    }
    // The comparison is on the name without its inline value, so "--to 1 --to=2" is refused as a
    // repeat.
    for (const std::u16string& s : seen)
      if (s == name) {
        error = "Option doppelt angegeben: " + Ansi(name);
        return false;
      }
    seen.push_back(name);
    if (option->Kind == TOptionKind::Flag) {
      if (inlineValue) {
        error = "Option " + Ansi(name) + " nimmt keinen Wert.";
        return false;
      }
      // The table's only remaining flag is --help, so the final else sets Help.
      if (name == u"--dry-run") out.DryRun = true;
      else if (name == u"--gsm") out.Gsm = true;
      else if (name == u"--list-providers") out.ListProviders = true;
      else if (name == u"--version") out.Version = true;
      else if (name == u"--resend-unknown") out.ResendUnknown = true;
      else out.Help = true;
      continue;
    }
    std::u16string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even when it looks like an option: "--text
      // --dry-run" sends the text "--dry-run".
      value = args[++i];
    } else {
      error = "Option " + Ansi(name) + " braucht einen Wert.";
      return false;
    }
    if (name == u"--to") {
      out.To = value;
    } else if (name == u"--text") {
      out.Text = value;
    } else if (name == u"--data") {
      out.Data = value;
    } else if (name == u"--provider") {
      out.Provider = value;
    } else if (name == u"--batch") {
      out.Batch = value;
    } else if (name == u"--per-minute") {
      // The address parser is reused, so a sign is refused ("+5", "-5"), and 0 fails the range
      // check of 1 to 60000.
      const std::optional<int> n = ParseAddressId(value);
      if (!n || *n < 1 || *n > kMaxPerMinute) {
        error = "--per-minute braucht eine Zahl von 1 bis " + std::to_string(kMaxPerMinute) + ": " + Ansi(value);
        return false;
      }
      out.PerMinute = n;
    } else {
      // Only --address-id can reach this branch, since every other Value option is handled above.
      out.AddressId = ParseAddressId(value);
      if (!out.AddressId) {
        error = "Die Adressnummer ist keine Zahl von 0 bis " + std::to_string(INT_MAX) + ": " + Ansi(value);
        return false;
      }
    }
  }
  // These requests return before any combination check, so "--help --to 1" passes and a missing
  // --to is not reported.
  if (out.Help || out.Version || out.ListProviders) return true;
  if (out.Batch) {
    if (out.To) {
      error = "--batch sendet an die Nummern der Liste; --to passt nicht dazu.";
      return false;
    }
    if (out.AddressId) {
      error = "--batch legt jede SMS unter der AdressID ihrer Zeile ab; --address-id passt nicht dazu.";
      return false;
    }
    return true;
  }
  // Reached only without --batch; when both are given, the message names --per-minute.
  if (out.PerMinute || out.ResendUnknown) {
    error = std::string(out.PerMinute ? "--per-minute" : "--resend-unknown") + " gilt nur mit --batch.";
    return false;
  }
  // The --to check comes first, so with both missing only the number is reported.
  if (!out.To) {
    error = "Die Nummer fehlt (--to).";
    return false;
  }
  if (!out.Text) {
    error = "Der Text fehlt (--text TEXT oder --text -).";
    return false;
  }
  return true;
}

std::string SmsSendUsage() {
  return "Aufruf: smssend --to NUMMER (--text TEXT | --text -) [--data ORDNER] [--provider NAME]\r\n"
         "                [--address-id N] [--gsm] [--dry-run] [--list-providers] [--help] [--version]\r\n"
         "       smssend --batch LISTE.csv [--text TEXT | --text -] [--per-minute N] [--resend-unknown]\r\n"
         "                [--data ORDNER] [--provider NAME] [--gsm] [--dry-run]\r\n"
         "\r\n"
         "Sendet eine SMS mit dem Konto aus \"SMS Setup\\sms.txt\" im Datenordner, oder mit --batch eine je\r\n"
         "Zeile einer Liste.\r\n"
         "\r\n"
         "  --to NUMMER       Empfänger, z. B. \"0171 1234567\" oder \"+49 171 1234567\"\r\n"
         "  --text TEXT       Nachricht; mit \"-\" wird sie als UTF-8 von der Standardeingabe gelesen\r\n"
         "  --data ORDNER     Datenordner; ohne: der Datenordner der Bürosuite, sonst der Client-Ordner\r\n"
         "  --provider NAME   ein anderer eingerichteter Anbieter mit seinen gespeicherten Zugangsdaten\r\n"
         "  --address-id N    Adressnummer, unter der die gesendete SMS abgelegt wird (sonst 0)\r\n"
         "  --gsm             ersetzt typografische Anführungszeichen und Apostrophe, Gedankenstriche,\r\n"
         "                    Auslassungspunkte und besondere Leerzeichen durch ihre GSM-Gegenstücke,\r\n"
         "                    damit eine SMS 160 statt 70 Zeichen fasst\r\n"
         "  --dry-run         zeigt die Anfrage, wie sie gesendet würde (Kennwörter verdeckt);\r\n"
         "                    sendet nichts und legt nichts ab\r\n"
         "  --list-providers  zeigt die Anbieter; * markiert den eingerichteten\r\n"
         "  --batch LISTE     sendet je Zeile der CSV-Liste eine SMS (siehe unten)\r\n"
         "  --per-minute N    höchstens N SMS je Minute (mit --batch)\r\n"
         "  --resend-unknown  sendet auch Zeilen mit unbekanntem Ausgang erneut (mit --batch)\r\n"
         "  --help            zeigt diese Hilfe\r\n"
         "  --version         zeigt die Version\r\n"
         "\r\n"
         "Rückgabewert: 0 gesendet, 1 vom Gateway abgelehnt, 2 falscher Aufruf, 3 kein nutzbares Konto\r\n"
         "oder Einstellungsdatei nicht lesbar, 4 Ausgang unbekannt (Anfrage ging hinaus, keine Antwort),\r\n"
         "5 keine Verbindung zum Gateway.\r\n"
         "\r\n"
         "Die Liste (--batch): CSV mit \";\" (oder \",\") getrennt, UTF-8 oder Windows-1252, erste Zeile mit den\r\n"
         "Spaltennamen. Pflicht ist \"Nummer\" (oder \"Telefon\"); \"Text\" gibt den Text jeder Zeile, sonst\r\n"
         "--text mit Platzhaltern wie {Name} für die Spalten der Zeile ({{ und }} für eine Klammer);\r\n"
         "\"AdressID\" nennt die Adresse, unter der die SMS abgelegt wird (sonst 0). Neben der Liste hält\r\n"
         "LISTE.csv.journal.txt fest, was gesendet wurde: ein neuer Aufruf sendet keine Zeile zweimal und\r\n"
         "nur, was noch nicht gesendet ist; Zeilen mit unbekanntem Ausgang nur mit --resend-unknown.\r\n"
         "Strg+C hält nach der laufenden Zeile an. Rückgabewert: der schlechteste der Zeilen; 0 alle\r\n"
         "gesendet, 1 nicht alle gesendet (abgelehnt, übersprungen, angehalten), 4 Ausgang unbekannt,\r\n"
         "5 keine Verbindung zum Gateway.\r\n";
}
