// The styles of received HTML on display: every rule of the mail's style
// sheets reaches only the mail's own elements, no box of the mail leaves
// its place, the styles of bulk mail keep their look, and a style of any
// size costs a few times its size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/voruviriv/htmlsanitize.h"
#include "voruviriv/CMSioObjMail_html.h"

namespace {

using htmltest::Sanitize;

struct Case {
    const char* in;
    const char* out;   // null: unchanged
};

std::string SanitizeForSending(const std::string& html) {
    char* out = nullptr;
    EXPECT_EQ(html_sanitize(html.c_str(), &out, HtmlSanitizeUse::send), 0);
    std::string r = out ? out : "";
    std::free(out);
    return r;
}

void ExpectAll(const Case* b, const Case* e, std::string (*step)(const std::string&) = Sanitize) {
    for (const Case* c = b; c != e; ++c) EXPECT_EQ(step(c->in), c->out ? c->out : c->in) << c->in;
}

#define S(x) "<style>" x "</style>"
#define M "#kvwmlmail "

// Every selector gets the mail's element before it, inside conditional
// rules too; the page's root and body stand for that element, and what a
// rule for it may set is only how its text and background look.
TEST(HtmlSanitizeCss, StyleSheetsScopedToTheMail) {
    const Case cases[] = {
        {S("#fe-logout{pointer-events:none}"), S(M "#kvwmlmail-fe-logout{pointer-events:none}")},
        // the mail's ids carry the display's prefix, and so do its id selectors
        {S("#bodyTable td,:not(#x)>a[title='#y'],#\\31 a{background:url(#z)}.c{& #d{}}"),
         S(M "#kvwmlmail-bodyTable td," M ":not(#kvwmlmail-x)>a[title='#y']," M "#kvwmlmail-\\31 a{background:url(#z)}"
           M ".c{" M "& #kvwmlmail-d{}}")},
        {S("p, .a > b{color:red}"), S(M "p, " M ".a > b{color:red}")},
        {S("@media (max-width:600px){.col{width:100%!important}}"),
         S("@media (max-width:600px){" M ".col{width:100%!important}}")},
        {S("@supports (display:grid){@media print{a{x:y}}}b{}"), S("@supports (display:grid){@media print{" M "a{x:y}}}" M "b{}")},
        {S("*{margin:0}:is(body) a{}"), S(M "*{margin:0}" M ":is(body) a{}")},
        // the page's root and body: the element that holds the mail
        {S("body{margin:0;background:#eee;font-family:Arial}"), S("#kvwmlmail{background:#eee;font-family:Arial}")},
        {S("html body .x{}:root{--c:red}BODY > table,td{}"), S("#kvwmlmail .x{}#kvwmlmail{--c:red}#kvwmlmail > table," M "td{}")},
        {S("body{transform:scale(50);z-index:9;display:contents;box-shadow:0 0 0 9999px red;border-image:url(x) 30/1/999px;"
           "color:red;position:absolute}"),
         S("#kvwmlmail{color:red;}")},
        {S("body{@media screen{inset:0;color:red}}"), S("#kvwmlmail{@media screen{color:red}}")},
        // nothing reaches the page beside the mail
        {S("body ~ p{}body[class]{}~ p{}"), S(M "body ~ p{}" M "body[class]{}" M "* ~ p{}")},
        // a nested rule with '&' may name anything; one without is read inside its parent
        {S(".a{color:red;& .b{x:y}.c{x:y}:not(&){x:y}}"), S(M ".a{color:red;" M "& .b{x:y}.c{x:y}" M ":not(&){x:y}}")},
        // what a CSS reader does not take as a rule's start
        {S("a[title=\"{\"],b/*,{*/{}c{background:url(x{y)}d{}"),
         S(M "a[title=\"{\"]," M "b/*,{*/{}" M "c{background:url(x{y)}" M "d{}")},
        {S("a{b:\"x\n}d{}e{f:\"}g{}"), S(M "a{b:\"x\n}" M "d{}" M "e{f:\"}g{}")},
        {S("}e{}"), S(M "}e{}")},
        // blocks of their own kind
        {S("@font-face{font-family:x;src:url(a.woff)}@keyframes k{from{opacity:0}to{opacity:1}}"), nullptr},
        {S("@page{margin:1cm}@charset \"utf-8\";"), nullptr},
    };
    ExpectAll(std::begin(cases), std::end(cases));
    // a composed message carries the user's style sheet as written
    EXPECT_EQ(SanitizeForSending(S("body{margin:0}p{color:red}")), S("body{margin:0}p{color:red}"));
}

// A fixed or sticky box, or one whose position comes from elsewhere,
// would leave the mail's place and could cover the page: its declaration
// loses its name.
TEST(HtmlSanitizeCss, NoBoxLeavesTheMail) {
    const Case cases[] = {
        {"<button style=\"position:fixed;left:0;top:0;width:100%;height:100%;opacity:0\">",
         "<button type=\"button\" style=\"xxxxxxxx:fixed;left:0;top:0;width:100%;height:100%;opacity:0\">"},
        {"<p style=\"POSITION : Sticky\">", "<p style=\"xxxxxxxx : Sticky\">"},
        {"<p style=\"position:-webkit-sticky\">", "<p style=\"xxxxxxxx:-webkit-sticky\">"},
        {"<p style=\"position:\\66ixed\">", "<p style=\"xxxxxxxx:\\66ixed\">"},
        {"<p style=\"--p:fixed;position:var(--p)\">", "<p style=\"--p:fixed;xxxxxxxx:var(--p)\">"},
        {"<p style=\"pos&#105;tion:fixed\">", "<p style=\"xxxxxxxxxxxxx:fixed\">"},
        {S(".x{position:fixed!important}"), S(M ".x{xxxxxxxx:fixed!important}")},
        // kept
        {"<p style=\"position:relative;top:2px\"><span style=\"position: absolute\">", nullptr},
        {"<p style=\"background-position:center;x-position:fixed\">", nullptr},
    };
    ExpectAll(std::begin(cases), std::end(cases));
}

// The styles of real bulk mail keep their look: the comment wrapper of a
// style sheet, an @import beside other rules, '<' in a media query, class
// selectors, data: images.  Only what can read a URL or load something
// other than an image goes, and only that.
TEST(HtmlSanitizeCss, BulkMailKeepsItsLook) {
    const Case cases[] = {
        {S("<!--\n.sale{color:red;font-weight:bold}\n-->"), S("<!--\n" M ".sale{color:red;font-weight:bold}\n-->")},
        {S("@import url(https://fonts.example.com/lato.css);\n.lead{font:18px Lato;color:#444}"),
         S("@xxxxxx url(https://fonts.example.com/lato.css);\n" M ".lead{font:18px Lato;color:#444}")},
        {S("@media (width < 2000px){p{margin:0}}"), S("@media (width < 2000px){" M "p{margin:0}}")},
        {"<xmp>if (a < b) { c(); }</xmp>", nullptr},
        {S("td[class=\"stack\"],table[class=wrap],[lang|=en],[data-x=y]{display:block}"),
         S(M "td[class=\"stack\"]," M "table[class=wrap]," M "[lang|=en]," M "[data-x=y]{display:block}")},
        {"<td style=\"background:#c00 url(data:image/png;base64,AA==);color:#fff\">", nullptr},
        {"<td style=\"background:#c00 url('data:text/html,x');color:#fff\">",
         "<td style=\"background:#c00 url('xxxxxtext/html,x');color:#fff\">"},
        // value selectors on attributes that can hold a URL still go
        {S("img[src^=\"/x?rssid=a\"],a[HREF*=s],[*|background$=p],[style~=q],[value=v]{}"),
         S(M "imgxsrc^=\"/x?rssid=a\"]," M "axHREF*=s]," M "x*|background$=p]," M "xstyle~=q]," M "xvalue=v]{}")},
        // "/*" in a string starts no comment: what follows is read
        {S("a{content:\"/*\"}img[src^=x]{}"), S(M "a{content:\"/*\"}" M "imgxsrc^=x]{}")},
        {"<p style=\"content:'/*';width:expression(x)\">", "<p style=\"content:'/*';width:xxxxxxxxxxxx)\">"},
        // a sheet that its scoping turns into other markup goes whole
        {S("<i{}>"), S("")},
    };
    ExpectAll(std::begin(cases), std::end(cases));
    // for sending, only the scope is left out
    EXPECT_EQ(SanitizeForSending(S("<!-- @import 'a.css'; p{} -->")), S("<!-- @xxxxxx 'a.css'; p{} -->"));
}

// A style sheet that would grow too much by its scope ends with the last
// rule that fitted: the result stays within a few times the mail.
TEST(HtmlSanitizeCss, ScopeGrowthBounded) {
    std::string css;
    while (css.size() < (4u << 20)) css += "a{}";
    const std::string out = Sanitize("<style>" + css + "</style><p>after</p>");
    EXPECT_LE(out.size(), css.size() + css.size() / 2 + (64u << 10) + 64);
    EXPECT_EQ(out.rfind("<style>" M "a{}" M "a{}", 0), 0u);
    EXPECT_NE(out.find("}</style><p>after</p>"), std::string::npos);
}

} // namespace
