// Regenerates testdata/url_table.tsv from the inputs below with Node's built-in URL, the reference
// for our parser. Run from anywhere: `node url/gen_url_table.mjs`.
//
// Row: input, base, href (or "!failure"), host, pathname, search, hash, note. Fields are escaped:
// "\\" for a backslash, "\t", "\n", "\r", "\xHH" for other control bytes; an empty base means none.
// Rows noted "standard:<reason>" hold the standard's answer where Node's differs (listed in OVERRIDES).
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const B = 'http://example.org/foo/bar?q#f';
const FB = 'file:///C:/dir/file.txt';

const CASES = [
  // Schemes, case, default ports.
  'http://example.com', 'HTTP://EXAMPLE.COM/', 'https://Example.COM/Path', 'hTtPs://a.b', 'http://a.b:80/',
  'https://a.b:443/', 'http://a.b:443/', 'https://a.b:80/', 'ws://a.b:80/', 'wss://a.b:443/', 'ftp://a.b:21/',
  'ftp://a.b:22/', 'http://a.b:0/', 'http://a.b:65535/', 'http://a.b:65536/', 'http://a.b:99999999999/',
  'http://a.b:00080/', 'http://a.b:/', 'http://a.b:8a/', 'http://a.b:-1/', 'http://a.b: 80/', 'http://a.b:+80/',
  'foo://a.b:80/', 'foo://a.b:/', 'foo://a.b:65536/', 'http://a.b:80?x', 'http://a.b:80#x', 'http://a.b:8080',
  'a1+-.b://x', '1a://x', 'http:example.com', 'https:example.com/x', 'http:/example.com', 'http:\\\\example.com',
  'http:\\/example.com\\x', 'http:////example.com', 'https://///a.b/c', 'ws:a.b', 'wss:/a.b', 'ftp:a.b',
  // Empty and odd hosts.
  'http://', 'https://', 'http:///', 'http://?x', 'http://#x', 'http://:80/', 'http://@/', 'http://user@/',
  'http://user:pass@/', 'http://:@a.b/', 'http:// /', 'http://a b/', 'http://a<b/', 'http://a>b/', 'http://a^b/',
  'http://a|b/', 'http://a%b/', 'http://a%25b/', 'http://a%20b/', 'http://a%2eb/', 'http://a%2Fb/',
  'http://a%00b/', 'http://a\u0000b/', 'http://a\u007fb/', 'http://a\u001fb/', 'http://a[b/', 'http://a]b/',
  'http://a:b@c:d/', 'http://a.b.c/', 'http://a..b/', 'http://.a.b/', 'http://a.b./', 'http://a.b../',
  'http://./', 'http://../', 'http://a_b.c/', 'http://-a.b/', 'http://a-.b/', 'http://ab--c.d/', 'http://a*b/',
  'http://a$b&c/', "http://a'b/", 'http://a"b/', 'http://a`b/', 'http://a{b}/', 'http://a=b/', 'http://a;b/',
  'http://a,b/', 'http://a!b/', 'http://a~b/', 'http://a+b/', 'http://a(b)/',
  'http://' + 'a'.repeat(64) + '.com/', 'http://' + ('a'.repeat(63) + '.').repeat(5) + 'com/',
  // Userinfo.
  'http://user@a.b/', 'http://user:pass@a.b/', 'http://user:@a.b/', 'http://:pass@a.b/', 'http://@a.b/',
  'http://u@v@a.b/', 'http://u:p:q@a.b/', 'http://u ser:p a@a.b/', 'http://ü:ö@a.b/', 'http://u%40v@a.b/',
  'http://u;v=w@a.b/', 'http://u/v@a.b/', 'http://u?v@a.b/', 'http://u#v@a.b/', 'http://[u]@a.b/',
  'http://u|^`{}@a.b/', 'foo://user:pass@host/', 'foo://@host/', 'foo://user@/', 'http://a\\b@c/',
  'foo://a\\b@c/', 'http://u:p@a.b:8080/x?y#z',
  // IPv4.
  'http://127.0.0.1/', 'http://0x7f.0.0.1/', 'http://0x7F000001/', 'http://2130706433/', 'http://017700000001/',
  'http://0177.0.0.1/', 'http://127.1/', 'http://127.0.1/', 'http://1/', 'http://0/', 'http://0x/',
  'http://0x.0x.0/', 'http://00/', 'http://08/', 'http://09.1/', 'http://0xg/', 'http://1.2.3.4./',
  'http://1.2.3.4../', 'http://1.2.3.4.5/', 'http://256.0.0.1/', 'http://1.256.0.1/', 'http://1.2.3.256/',
  'http://1.2.65535/', 'http://1.2.65536/', 'http://1.16777215/', 'http://1.16777216/', 'http://4294967295/',
  'http://4294967296/', 'http://0xffffffff/', 'http://0x100000000/', 'http://99999999999999999999/',
  'http://1.2.3.09/', 'http://1.2.3.0x/', 'http://1.2.3.-1/', 'http://a.1/', 'http://1.a/', 'http://a.0x1/',
  'http://a.1.2/', 'http://1.2.3.4.example/', 'http://example.123/', 'http://%30x7f.1/', 'http://0x7f.1%2e/',
  'http://１２７.０.０.１/', 'http://127.0.0.1:8080/', 'http://0.0.0.0/', 'http://1.2.3/', 'http://010.010.010.010/',
  'http://0X7F.0x00.0.1/', 'http://1..2/', 'http://.1/', 'http://1.2.3.4 /', 'foo://1.2.3.4/', 'foo://0x7f.1/',
  'file://0x7f.1/x', 'http://0x7f.1.', 'http://1.2.3.4.5.6/', 'http://0000000000000000000001/',
  'http://0x0000000000000000000001/',
  // IPv6.
  'http://[::1]/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[::]/', 'http://[1::]/', 'http://[1:2:3:4:5:6:7:8]/',
  'http://[1:2:3:4:5:6:7::]/', 'http://[::2:3:4:5:6:7:8]/', 'http://[1:0:0:2:0:0:0:3]/', 'http://[1:0:0:2:0:0:3:4]/',
  'http://[1:0:2:0:3:0:4:0]/', 'http://[0:1:0:0:2:0:0:0]/', 'http://[ABCD::EF01]/', 'http://[::ffff:1.2.3.4]/',
  'http://[::1.2.3.4]/', 'http://[::ffff:192.168.0.1]:8080/', 'http://[1:2:3:4:5:6:1.2.3.4]/',
  'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/', 'http://[::1.2.3.256]/',
  'http://[::1.02.3.4]/', 'http://[::1.2.3.4x]/', 'http://[::.1.2.3]/', 'http://[1:2:3:4:5:6:7:8:9]/',
  'http://[1:2:3:4:5:6:7]/', 'http://[1::2::3]/', 'http://[:1]/', 'http://[1:]/', 'http://[1::2:]/',
  'http://[12345::]/', 'http://[g::]/', 'http://[::1/', 'http://::1]/', 'http://[::1]x/', 'http://[::1]:80/',
  'http://[::1]:8080/', 'http://[]/', 'http://[ ::1]/', 'http://[::%31]/', 'http://[0::0:0:0:0:0:0]/',
  'http://[1:0::]/', 'http://[fe80::1%25eth0]/', 'foo://[::1]/', 'foo://[::1/', 'file://[::1]/x',
  'http://[0000:0000:0000:0000:0000:0000:0000:0001]/', 'http://[00001::]/', 'http://[::ffff:0:0]/',
  'http://[2001:db8::1:0:0:1]/', 'http://[2001:db8:0:0:1:0:0:1]/',
  // International names.
  'http://bücher.de/', 'http://BÜCHER.de/', 'http://xn--bcher-kva.de/', 'http://XN--BCHER-KVA.de/',
  'http://faß.de/', 'http://FASS.de/', 'http://straße.example/', 'http://☃.net/', 'http://xn--n3h.net/',
  'http://日本語.jp/', 'http://例え.テスト/', 'http://ｅｘａｍｐｌｅ．ｃｏｍ/', 'http://example。com/',
  'http://a｡b/', 'http://Ⓐ.b/', 'http://ℌ.b/', 'http://x.¹/', 'http://ﬀ.b/', 'http://mañana.com/',
  'http://ma%C3%B1ana.com/', 'http://%C3%A4.b/', 'http://%c3.b/', 'http://%ff/', 'http://\ufffd/',
  'http://a\u00adb/', 'http://\u00ad/', 'http://a\u200bb/', 'http://a\u200cb/', 'http://a\u200db/',
  'http://\u0627\u200c/', 'http://xn--/', 'http://xn--a/', 'http://xn--a.b/', 'http://xn---/',
  'http://xn--zca/', 'http://xn--ZCA/', 'http://xn--ls8h/', 'http://💩.la/', 'http://-ä.com/', 'http://ä-.com/',
  'http://ab--ä.com/', 'http://ä_b.com/', 'http://☃_.com/', 'http://\u0301a.com/', 'http://a\u0301.com/',
  'http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.com/', 'http://\u05d0\u05d1.com/', 'http://\u05d0a.com/',
  'http://a\u05d0.com/', 'http://\u0661\u0662/', 'http://\u05d01/', 'http://1\u05d0/',
  'http://\u0627\u0661.com/', 'http://\u0627\u06f1\u0661/', 'http://ä.' + 'a'.repeat(70) + '/',
  'http://ä%2Eb/', 'http://ä%00/', 'http://ä b/', 'http://ä<b/', 'http://\u2488/', 'http://℡.com/',
  'http://I\u0307.com/', 'http://Σ.com/', 'http://ς.com/', 'http://\ud83d\ude00.com/', 'http://\u3002/',
  'http://a\u3002/', 'http://ᏗᏗ.com/', 'http://\u2100/', 'http://a\u2044b/', 'http://\u1160/',
  'http://\u00df\u00df.\u00df/', 'http://\u0430\u0440\u0440\u04cf\u0435.com/', 'https://xn--80ak6aa92e.com/',
  'http://xn--mnchen-3ya.de/', 'http://xn--mnchen-3yA.de/', 'http://xn--ab-fia.com/', 'http://a.xn--/',
  'foo://bücher.de/', 'foo://%C3%BC/', 'foo://☃/', 'file://bücher.de/x',
  // Opaque hosts of other schemes.
  'foo://host/', 'foo://HOST/', 'foo://ho%st/', 'foo://ho st/', 'foo://ho<st/', 'foo://ho^st/', 'foo://ho|st/',
  'foo://ho"st/', 'foo://ho{st}/', 'foo://ho\u007fst/', 'foo://ho\u0001st/', 'foo://h:/', 'foo:///x',
  'foo:////x', 'foo://', 'foo://?x', 'foo://#x', 'foo://h?x#y', 'foo://h:12/p', 'foo://h:a/p',
  'foo://a.b.c/p', 'foo://0x7f/', 'foo://[/', 'foo://]/', 'foo://a@b@c/', 'sc://ñ', 'sc://%/', 'sc://@/',
  'sc://te@s:t@/', 'sc://:/', 'sc://:12/', 'sc://x/', 'sc:\\../', 'sc://x\\y/',
  // Paths and dot segments.
  'http://a.b/c/d/../e', 'http://a.b/c/./d', 'http://a.b/c/%2e/d', 'http://a.b/c/%2E%2e/d', 'http://a.b/c/.%2E/d',
  'http://a.b/c/%2e./d', 'http://a.b/../../x', 'http://a.b/c/..', 'http://a.b/c/.', 'http://a.b/c/../', 'http://a.b/.',
  'http://a.b/..', 'http://a.b/...', 'http://a.b/c/..?q', 'http://a.b/c/.#f', 'http://a.b/c\\d\\..\\e',
  'http://a.b//c//d', 'http://a.b/c/.../d', 'http://a.b/c/..d/e', 'http://a.b/c/%2e%2f/d', 'http://a.b/ä/ö',
  'http://a.b/a b', 'http://a.b/a"b', 'http://a.b/a<b>', 'http://a.b/a`b', 'http://a.b/a{b}', 'http://a.b/a^b',
  'http://a.b/a|b', "http://a.b/a'b", 'http://a.b/a%b', 'http://a.b/a%zzb', 'http://a.b/a%41b', 'http://a.b/a;b=c',
  'http://a.b/\u0001\u001f\u007f', 'http://a.b/~!$&()*+,;=:@', 'http://a.b/a\\b', 'foo://h/a\\b',
  'foo://h/a/../b', 'foo://h/a/./b', 'foo:/a/../b', 'foo:/.//b', 'foo:/..//b', 'foo://h/..//b', 'foo:/a/..//b',
  'foo:///a/..//b', 'http://a.b/\ud800\udc00', 'http://a.b/%', 'http://a.b/%2', 'http://a.b/%%41',
  'http://a.b/a/b/c/../../../../../d',
  // Query and fragment.
  'http://a.b/?a=b&c=d', 'http://a.b/? "<>#x', "http://a.b/?'", "foo://h/?'", 'foo://h/? "<>',
  'http://a.b/?`{}|^', 'http://a.b/?ä', 'http://a.b/?', 'http://a.b/#', 'http://a.b/?#', 'http://a.b/#?',
  'http://a.b/# "<>`', "http://a.b/#'{}|^", 'http://a.b/#ä', 'http://a.b/#a#b', 'http://a.b/?a?b',
  'http://a.b/?%41%zz', 'http://a.b/#%41%zz', 'http://a.b/?\u0000', 'http://a.b/#\u0000', 'http://a.b/?a\\b',
  'http://a.b/#a\\b', 'http://a.b/?\ud83d\ude00', 'http://a.b?q', 'http://a.b#f', 'http://a.b/p?q/../r',
  // Opaque paths.
  'mailto:someone@example.com', 'MAILTO:Someone@Example.COM', 'data:text/plain,hello world',
  'data:text/html,<p>x</p>', 'javascript:alert(1)', 'javascript:alert("x y")', 'about:blank', 'ABOUT:BLANK',
  'about:blank?x#y', 'about:srcdoc', 'about:blank#top', 'about:/blank', 'about://blank', 'urn:isbn:123',
  'tel:+1-555', 'foo:bar baz', 'foo:ä', 'foo:\u0001\u007f', 'foo:a/../b', 'foo:?q', 'foo:#f', 'foo:',
  'blob:https://a.b/uuid', 'view-source:http://a.b/', 'x:\\y', 'foo:a#b c', 'foo:a?b c',
  // Leading and trailing junk, tabs and newlines.
  '  http://a.b/  ', '\u0000\u001fhttp://a.b/\u001f', '\thttp://a.b/\n', 'ht\ttp://a.\nb/p\rq',
  'http://a.b/x\ty', 'http://a.b/?x\ny', 'http://a.b/#x\ry', '\u00a0http://a.b/', 'http://a.b/\u00a0',
  'http://a.b/ ', ' \n', '', '\u0000', 'http://a\tb.c/', 'http://[::\n1]/',
  // Strings that are no absolute address.
  'example.com', 'example.com/path', 'localhost:8080', 'a.b:80', '//a.b/', '/path', '?q', '#f', '.', '..', 'x y',
  'https//a.b', 'http:', 'https:', 'file:', '://a.b', 'a.b/?u=https://x.y', '1.2.3.4', '[::1]:80',
  // File addresses and drive letters.
  'file:///etc/hosts', 'file://localhost/etc', 'file://LOCALHOST/etc', 'file://localhost.x/etc', 'file:/etc',
  'file:etc', 'FILE:///X', 'file://host/share/f', 'file://HOST/s', 'file://host:80/x', 'file://user@host/x',
  'file:///C:/x', 'file:///C|/x', 'file:/C|/x', 'file:C|/x', 'file:C:/x', 'file://C:/x', 'file://C|/x',
  'file:///C:/../..', 'file:///C:/x/../../..', 'file:///C:', 'file:///C|', 'file:///C:/', 'file:///CC:/',
  'file:///1:/', 'file:///C:x', 'file:///C/x', 'file:\\\\host\\share\\f', 'file:///a/../../b', 'file://',
  'file:///', 'file:////x', 'file://///x', 'file:///x?q#f', 'file:?q', 'file:#f', 'file:..', 'file:.',
  'file://host/C:/x', 'file://localhost/C:/x', 'file:///x/C:/y', 'file:///%43%3A/x', 'file:///C%3A/x',
  'file:///C%7C/x', 'file:///c:/x', 'file://1.2.3.4/x', 'file://ä/x',
  'file://%41/x', 'file://a b/x', 'file://a%/x', 'file:///x/./y/../z', 'file:///x%2fy', 'file://~/x',
  // Relative references against a base.
  ['', B], ['g', B], ['./g', B], ['g/', B], ['/g', B], ['//g', B], ['?y', B], ['g?y', B], ['#s', B], ['g#s', B],
  ['g?y#s', B], [';x', B], ['g;x', B], ['.', B], ['./', B], ['..', B], ['../', B], ['../g', B], ['../..', B],
  ['../../g', B], ['../../../g', B], ['/./g', B], ['/../g', B], ['g.', B], ['.g', B], ['g..', B], ['..g', B],
  ['./../g', B], ['./g/.', B], ['g/./h', B], ['g/../h', B], ['http:g', B], ['http:/g', B], ['https:g', B],
  ['\\g', B], ['\\\\g', B], ['/\\g', B], ['\\/g', B], ['//g:81/x', B], ['//@/', B], ['//[::1]/', B],
  ['//', B], ['///', B], ['////x', B], ['?', B], ['#', B], ['  g  ', B], ['g\th', B], ['http://other/', B],
  ['ftp:g', B], ['foo:g', B], ['file:g', B], ['mailto:x', B], ['ä', B], ['%41', B], ['//ä.b/', B],
  ['g', 'http://a.b'], ['g', 'http://a.b:8080/c/d'], ['//x', 'https://a.b/c'], ['x', 'http://u:p@a.b/c'],
  ['//x/y', 'foo://a/b'], ['x', 'foo://a/b/c'], ['../x', 'foo://a/b/c'], ['/x', 'foo://a/b'],
  ['x', 'foo:/a/b'], ['x', 'foo:a'], ['#x', 'foo:a'], ['#x', 'foo:a?q'], ['?x', 'foo:a'], ['', 'foo:a'],
  ['x', 'about:blank'], ['#top', 'about:blank'], ['x', 'data:text/plain,a'], ['x', 'mailto:a@b'],
  ['//x', 'foo:a'], ['http://x', 'foo:a'], ['x', 'http://a.b/c/'], ['x?y', 'http://a.b/c?q#f'],
  ['#', 'http://a.b/c?q#f'], ['', 'http://a.b/c?q#f'], ['..', 'http://a.b/'], ['../../..', 'http://a.b/c/d/e'],
  ['x', 'foo://a'], ['/x', 'foo://a'], ['x', 'foo:///'], ['x', 'foo:/'],
  ['x', FB], ['/x', FB], ['C:/y', FB], ['D|/y', FB], ['/D:/y', FB], ['//h/x', FB], ['///x', FB],
  ['..', FB], ['../..', FB], ['?q', FB], ['#f', FB], ['', FB], ['//', FB], ['D:', FB], ['x', 'file:///C:'],
  ['..', 'file:///C:'], ['/', 'file:///C:/a/b'], ['\\x', 'file:///C:/a/b'], ['x', 'file://host/a/b'],
  ['/x', 'file://host/a/b'], ['C|', 'file://host/a/b'], ['file:x', FB], ['file:/x', FB], ['file:?q', FB],
  ['file:', FB], ['file:#f', FB], ['file://h', FB], ['x', 'file:'], ['x', 'file:///'],
  ['http:', B], ['http:?q', B], ['https:', B], ['http:#x', B], ['HTTP:x', B],
  ['g', 'mailto:a'], ['x', 'http://[::1]/a'], ['x', 'http://1.2.3.4:81/a/b'],
  // Where Node strays from the standard (see OVERRIDES).
  ['x#', 'foo:op'], ['%41#y', 'foo:op'], ['..', 'foo://h'], ['.%2E', 'foo://h'], ['/.%2E#255', 'foo:/a/b'],
  'foo://h//.@x/.', 'foo://h/a@b/..', 'http://xn--localhost-/', 'http://xn--a-/', 'http://xn--n3h-/',
  'http://xn--zcaxn--/', 'http://xn--n3hxn--n3h/',
  ...longLabelCases(),
];

// International labels of any length: no DNS lengths are checked, so each must come out as Punycode
// ("xn--"), alone and beside ASCII labels, and its "xn--" form (in capitals, or full-width) must come
// back unchanged.
function longLabelCases() {
  const mixed = (n) => Array.from({ length: n }, (_, i) => ['a', 'ä', '日', 'b', '💩', 'ñ', '7'][i % 7]).join('');
  const out = [];
  for (const n of [57, 58, 63, 64, 250, 1000, 1001, 5000]) {
    const label = 'ä'.repeat(n);
    out.push('https://' + label + '.com/', 'https://www.' + mixed(n) + '.' + 'a'.repeat(n) + '.example/');
    const ace = new URL('https://' + label + '/').hostname;
    out.push('HTTPS://' + ace.toUpperCase() + '.COM/', 'https://x.' + new URL('https://' + mixed(n)).hostname + '/');
  }
  const fullWidth = (s) => Array.from(s, (c) => String.fromCodePoint(c.codePointAt(0) + 0xfee0)).join('');
  out.push('https://' + fullWidth(new URL('https://' + 'ä'.repeat(5000)).hostname) + '/');
  // Punycode's counters stop at 2^31 - 1: 10660 ASCII letters before U+3134A still fit, 10661 do not.
  out.push('https://' + 'a'.repeat(10660) + '\u{3134a}.com/', 'https://' + 'a'.repeat(10661) + '\u{3134a}.com/');
  out.push('https://' + '\u05d0'.repeat(1001) + '.com/', 'https://' + '\u05d0'.repeat(1001) + 'a.com/');
  out.push('https://' + 'ä'.repeat(1001) + '\u2488.com/', 'https://xn--' + 'a'.repeat(3000) + '-.com/');
  return out;
}

// Where Node's URL differs from the standard: the standard's answer, and why.
// Where Node's URL (Node 20) differs from the standard, the standard's answer and the reason:
// - bidi: Node applies no bidi rule to international names;
// - opaque-base: Node resolves a relative text holding a "#" against a base with an opaque path;
// - dot-segment: Node keeps a final "." after an "@" in a path, and drops the "/" that ".." leaves
//   in an empty path of a non-special address;
// - punycode: Node accepts "xn--" labels that decode to nothing valid (all ASCII, a trailing "-",
//   or right-to-left text after a left-to-right start).
const FAILURE = ['!failure', '', '', '', ''];
const OVERRIDES = {
  'http://a\u05d0.com/\u0001': { fields: FAILURE, reason: 'bidi' },
  'http://\u0661\u0662/\u0001': { fields: FAILURE, reason: 'bidi' },
  'http://1\u05d0/\u0001': { fields: FAILURE, reason: 'bidi' },
  'x#\u0001foo:op': { fields: FAILURE, reason: 'opaque-base' },
  '%41#y\u0001foo:op': { fields: FAILURE, reason: 'opaque-base' },
  '..\u0001foo://h': { fields: ['foo://h/', 'h', '/', '', ''], reason: 'dot-segment' },
  '.%2E\u0001foo://h': { fields: ['foo://h/', 'h', '/', '', ''], reason: 'dot-segment' },
  '/.%2E#255\u0001foo:/a/b': { fields: ['foo:/#255', '', '/', '', '#255'], reason: 'dot-segment' },
  'foo://h//.@x/.\u0001': { fields: ['foo://h//.@x/', 'h', '//.@x/', '', ''], reason: 'dot-segment' },
  'http://xn--localhost-/\u0001': { fields: FAILURE, reason: 'punycode' },
  'http://xn--a-/\u0001': { fields: FAILURE, reason: 'punycode' },
  'http://xn--n3h-/\u0001': { fields: FAILURE, reason: 'punycode' },
  'http://xn--zcaxn--/\u0001': { fields: FAILURE, reason: 'punycode' },
  'http://xn--n3hxn--n3h/\u0001': { fields: FAILURE, reason: 'bidi' },
  ['https://xn--' + 'a'.repeat(3000) + '-.com/\u0001']: { fields: FAILURE, reason: 'punycode' },
};
for (const key of Object.keys(OVERRIDES)) {
  const [input, base] = key.split('\u0001');
  if (!CASES.some((c) => (Array.isArray(c) ? c[0] === input && c[1] === base : c === input && base === ''))) {
    throw new Error('override without a case: ' + JSON.stringify(key));
  }
}

function escapeField(s) {
  let out = '';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (ch === '\\') out += '\\\\';
    else if (ch === '\t') out += '\\t';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (c < 0x20 || c === 0x7f) out += '\\x' + c.toString(16).padStart(2, '0');
    else out += ch;
  }
  return out;
}

function answer(input, base) {
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    return [u.href, u.host, u.pathname, u.search, u.hash];
  } catch {
    return ['!failure', '', '', '', ''];
  }
}

const lines = [
  '# Generated by url/gen_url_table.mjs from Node ' + process.version + '; do not edit by hand.',
  '# input\tbase\thref\thost\tpathname\tsearch\thash\tnote',
];
const seen = new Set();
for (const c of CASES) {
  const [input, base] = Array.isArray(c) ? c : [c, undefined];
  const key = input + '\u0001' + (base ?? '');
  if (seen.has(key)) throw new Error('duplicate case: ' + JSON.stringify(c));
  seen.add(key);
  let fields = answer(input, base);
  let note = '';
  const override = OVERRIDES[key];
  if (override) {
    if (JSON.stringify(fields) === JSON.stringify(override.fields)) {
      console.warn('Node now agrees with the standard; drop the override for ' + JSON.stringify(c));
    }
    fields = override.fields;
    note = 'standard:' + override.reason;
  }
  lines.push([input, base ?? '', ...fields, note].map(escapeField).join('\t'));
}
const here = dirname(fileURLToPath(import.meta.url));
writeFileSync(join(here, 'testdata', 'url_table.tsv'), lines.join('\n') + '\n');
console.log(`${CASES.length} cases written`);
