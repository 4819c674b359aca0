// The XML answers of the gateways folded into JSON trees: each row is an XML text and the tree it must give
// (or none for text that is not well-formed).
#include <gtest/gtest.h>

#include <optional>

#include "providers/UXmlToJson.h"

namespace {

// One row of the table; Name becomes the instance's test name, so it has to stay a plain
// identifier, and Json is the expected tree written as JSON text.
struct FoldCase {
  const char* Name;
  std::string Xml;
  std::optional<std::string> Json;  // nullopt: no object
};

class XmlFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(XmlFold, GivesTree) {
  const FoldCase& c = GetParam();
  const auto tree = XmlTextToJson(c.Xml);
  if (!c.Json) {
    // The streamed dump runs only when the expectation fails, that is when tree is not null, so it
    // never dereferences a null pointer.
    EXPECT_EQ(tree, nullptr) << tree->dump();
    return;
  }
  ASSERT_NE(tree, nullptr);
  // Trees are compared as JSON values, so member order in the expected text does not matter; every
  // expected leaf is a string, so "0" stays text and is not a number.
  EXPECT_EQ(*tree, nlohmann::json::parse(*c.Json)) << tree->dump();
}

// The root element is dropped and its attributes and child elements become the members. An element
// with attributes and text keeps the text under its own name, a root with only text gives #name
// and #text, and text mixed with elements goes into a #text array. Text pieces split by CDATA
// become an array under the element's name. Whitespace runs in text fold to one blank with the
// ends trimmed, while CDATA is kept as is. Prolog and trailer around the root, even unclosed junk
// after it, are passed over.
const FoldCase kCases[] = {
    {"TextChildren", "<r><result>0</result><description>x</description></r>", R"({"result":"0","description":"x"})"},
    {"NestedObject", "<Resp><Transaction><Code>1</Code><Description>OK</Description></Transaction></Resp>",
     R"({"Transaction":{"Code":"1","Description":"OK"}})"},
    {"RootWithAttributeAndText", R"(<string xmlns="http://tempuri.org/">OK 123</string>)",
     R"({"xmlns":"http://tempuri.org/","string":"OK 123"})"},
    {"RootWithOnlyText", "<string>OK 123</string>", R"({"#name":"string","#text":"OK 123"})"},
    {"RepeatedElementsBecomeArray", "<r><sms><to>1</to><to>2</to><to>3</to></sms></r>",
     R"({"sms":{"to":["1","2","3"]}})"},
    {"EmptyElementsAddNothing", "<r><errmsg/><errcode></errcode><x>1</x></r>", R"({"x":"1"})"},
    {"EmptyRoot", "<r/>", "{}"},
    {"RootWithOnlyAttributes", "<r a='1' b=\"2\"/>", R"({"a":"1","b":"2"})"},
    {"ChildWithAttributeAndText", R"(<r><s id="7">abc</s></r>)", R"({"s":{"id":"7","s":"abc"}})"},
    {"ChildWithAttributeOnly", R"(<r><s id="7"/></r>)", R"({"s":{"id":"7"}})"},
    {"MixedContentKeepsPieces", "<r>a<b>1</b>c</r>", R"({"b":"1","#text":["a","c"]})"},
    {"CdataIsOnePieceUnchanged", "<r><m>x<![CDATA[ <y>  & ]]>z</m></r>", R"({"m":["x"," <y>  & ","z"]})"},
    {"PredefinedReference", "<a><b>1 &amp; 2</b></a>", R"({"b":"1 & 2"})"},
    {"AllReferences", "<a><b>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#252;&#x20AC;</b></a>",
     R"({"b":"<>&'\"AB\u00fc\u20ac"})"},
    {"ReferencesInAttributes", "<a t='x &amp; &#x79;'/>", R"({"t":"x & y"})"},
    {"AnsiTextBecomesUnicode", "<a><b>Grüße €</b></a>", R"({"b":"Gr\u00fc\u00dfe \u20ac"})"},
    {"LineBreakInsideTextIsOneBlank", "<r><m>\r\n   Guthaben   \r\n\t   zu gering  \n </m></r>",
     R"({"m":"Guthaben zu gering"})"},
    {"LeadingWhitespaceSkippedTrailingBlanksRemoved", "<r><m> \t x y  </m></r>", R"({"m":"x y"})"},
    {"PrologAndTrailerPassedOver",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- answer -->\r\n"
     "<!DOCTYPE r [<!ELEMENT r ANY> <!-- ] > -->]>\n<r a='1'><!-- note --><?pi x?>"
     "<job><errcode>0</errcode><errmsg>OK</errmsg></job></r>\r\ntrailing <junk",
     R"({"a":"1","job":{"errcode":"0","errmsg":"OK"}})"},
    {"DeepNesting", "<a><b><c><d><e>1</e></d></c></b></a>", R"({"b":{"c":{"d":{"e":"1"}}}})"},
    {"UndefinedReference", "<a><b>&nbsp;</b></a>", std::nullopt},
    {"ReferenceWithoutSemicolon", "<a>&amp</a>", std::nullopt},
    {"ReferenceToInvalidCharacter", "<a>&#0;</a>", std::nullopt},
    {"MismatchedEndTag", "<r><a>1</b></r>", std::nullopt},
    {"NameStartsWithDigit", "<r><1a/></r>", std::nullopt},
    {"DuplicateAttribute", "<r a='1' a='2'/>", std::nullopt},
    {"UnquotedAttribute", "<r a=1/>", std::nullopt},
    {"DoubleHyphenInComment", "<r><!-- a -- b --></r>", std::nullopt},
    {"EndsBeforeRootClosed", "<r><a>1</a>", std::nullopt},
    {"OnlyProlog", "<?xml version='1.0'?><!-- x -->", std::nullopt},
    {"Empty", "", std::nullopt},
    {"PlainText", "OK 100", std::nullopt},
    {"JsonText", R"({"a":"1"})", std::nullopt},
    {"HtmlErrorPage", "<html><body><p>Bad<br></p></body></html>", std::nullopt},
};

// Each instance is named after its row, for example Answers/XmlFold.GivesTree/EmptyRoot.
INSTANTIATE_TEST_SUITE_P(Answers, XmlFold, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Nesting is bounded: a hostile answer nested tens of thousands of levels deep is refused as not
// well-formed instead of exhausting the worker's stack.
TEST(XmlDepth, DeeperThanTheLimitIsNotWellFormed) {
  // Wraps the text 1 in depth levels, each adding <a> before it and </a> after it.
  auto nested = [](size_t depth) {
    std::string xml;
    for (size_t i = 0; i < depth; ++i) xml += "<a>";
    xml += "1";
    for (size_t i = 0; i < depth; ++i) xml += "</a>";
    return xml;
  };
  // Exactly kMaxXmlDepth levels still fold; one more is refused.
  EXPECT_NE(XmlTextToJson(nested(kMaxXmlDepth)), nullptr);
  EXPECT_EQ(XmlTextToJson(nested(kMaxXmlDepth + 1)), nullptr);
  EXPECT_EQ(XmlTextToJson(nested(40000)), nullptr);
  // 40000 openers are 120000 characters, so the cut keeps only the opening tags: the input is far
  // too deep and is never closed, and it is refused.
  EXPECT_EQ(XmlTextToJson("<?xml version='1.0'?>" + nested(40000).substr(0, 120000)), nullptr);  // never closed
}

// Many siblings fold into one object with every member found by name, repeated names into arrays.
TEST(XmlWide, ManySiblingsKeepEveryMember) {
  std::string xml = "<r>";
  for (int i = 0; i < 5000; ++i) xml += "<m" + std::to_string(i) + ">" + std::to_string(i) + "</m" + std::to_string(i) + ">";
  xml += "<x>1</x><x>2</x></r>";
  const auto tree = XmlTextToJson(xml);
  ASSERT_NE(tree, nullptr);
  // 5000 distinct m members plus the two x folded into one array make 5001 members.
  EXPECT_EQ(tree->size(), 5001u);
  EXPECT_EQ(JsonStr(tree.get(), "m4999"), "4999");
  EXPECT_EQ((*tree)["x"], nlohmann::json::parse(R"(["1","2"])"));
}

// The name is returned as written, prefix included, after any prolog; text that is not a complete
// XML document gives an empty name.
TEST(XmlRoot, NameOfTheRootElement) {
  EXPECT_EQ(XmlRootElementName("<?xml version='1.0'?><messageheaders batchid='1'><messageheader/></messageheaders>"),
            "messageheaders");
  EXPECT_EQ(XmlRootElementName("<ns:messageheaders xmlns:ns='u'/>"), "ns:messageheaders");
  EXPECT_EQ(XmlRootElementName("<messageheaders>"), "");  // not closed: not well-formed
  EXPECT_EQ(XmlRootElementName("Result=OK"), "");
}

TEST(XmlToJsonText, IsIndentedAndAsciiOnly) {
  const std::string json = XmlTextToJsonText("<r><b>Grüße</b></r>");
  EXPECT_EQ(json, "{\n  \"b\": \"Gr\\u00fc\\u00dfe\"\n}");
  EXPECT_EQ(XmlTextToJsonText("<r><a x='1'><b>2</b><b>3</b></a><e/></r>"),
            "{\n  \"a\": {\n    \"x\": \"1\",\n    \"b\": [\n      \"2\",\n      \"3\"\n    ]\n  }\n}");
  EXPECT_EQ(XmlTextToJsonText("kein xml"), "");
}

// JsonStr gives text only for a string member, and an empty string for a missing, array, object or
// null member or a null tree; JsonObj gives only object members and nullptr otherwise.
TEST(JsonReaders, TextAndObjectMembers) {
  const auto tree = XmlTextToJson("<r><job><errcode>0</errcode><errmsg>Grüße €</errmsg></job><to>1</to><to>2</to></r>");
  ASSERT_NE(tree, nullptr);
  const nlohmann::json* job = JsonObj(tree.get(), "job");
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(JsonStr(job, "errcode"), "0");
  EXPECT_EQ(JsonStr(job, "errmsg"), "Grüße €");  // back in Windows-1252
  EXPECT_EQ(JsonStr(job, "missing"), "");
  EXPECT_EQ(JsonStr(tree.get(), "to"), "");       // an array is not a text
  EXPECT_EQ(JsonStr(tree.get(), "job"), "");      // nor is an object
  EXPECT_EQ(JsonObj(tree.get(), "to"), nullptr);
  EXPECT_EQ(JsonObj(tree.get(), "missing"), nullptr);
  EXPECT_EQ(JsonObj(nullptr, "job"), nullptr);
  EXPECT_EQ(JsonStr(nullptr, "job"), "");
  const nlohmann::json withNull = nlohmann::json::parse(R"({"a":null})");
  EXPECT_EQ(JsonStr(&withNull, "a"), "");
}

// Each byte from 1 to 255 survives the trip to UTF-8 and back. 0x80 maps to the euro sign, and on
// the way back a character with no Windows-1252 byte, or an invalid byte, becomes '?'.
TEST(AnsiUtf8, RoundTripOfEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(xmljson::Utf8ToAnsi(xmljson::AnsiToUtf8(all)), all);
  EXPECT_EQ(xmljson::AnsiToUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(xmljson::Utf8ToAnsi("\xE2\x82\xAC \xE4\xB8\xAD \xFF"), "\x80 ? ?");  // euro, a CJK sign, a stray byte
}

}  // namespace
