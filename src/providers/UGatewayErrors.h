// What the gateways' numeric error codes mean, in German, with what the user can do about each, from the
// gateways' public documentation. Only documented codes are explained; any other answer stays as the
// gateway sent it. No window code here: the compose window and smssend show the same text.
#pragma once

#include <string>

// The explanation of an smstrade answer ("10" -> "Empfängernummer ungültig. Bitte die Nummer prüfen."),
// or empty when the answer is not one of its documented codes.
std::string ExplainSmstradeAnswer(const std::string& answer);

// The explanation of the first error of a MessageBird error document
// ({"errors":[{"code":25,...}]}), or empty when there is none or its code is not documented.
std::string ExplainMessageBirdAnswer(const std::string& answer);

// The gateway's text followed by the explanation ("10 – Empfängernummer ungültig. ..."), or the text
// alone when there is no explanation.
std::string WithExplanation(const std::string& text, const std::string& explanation);
