#!/usr/bin/env python3
"""Writes a corpus of realistic Chinese article pages for the extraction benchmark.

Twenty pages from 20 KB to 300 KB, GBK and UTF-8, each with a head of scripts and styles,
navigation lists, comments, the article with its date line, a trailer (source, editor,
paging links), related-link lists, inline data scripts and a footer. Deterministic.

usage: make_corpus.py OUTPUT_DIR
"""
import os
import random
import sys

HANZI = ("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动"
         "同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理"
         "起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平"
         "形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建"
         "月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求"
         "老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回"
         "则任取据处府研质信需科技城市场经济企业发展文化教育健康环境交通旅游")
MARKS = "，，，，、；：。"


def sentence(rng):
    parts = []
    for _ in range(rng.randint(2, 5)):
        parts.append("".join(rng.choice(HANZI) for _ in range(rng.randint(4, 14))))
        parts.append(rng.choice(MARKS[:-1]))
    parts[-1] = "。"
    return "".join(parts)


def paragraph(rng):
    return "".join(sentence(rng) for _ in range(rng.randint(2, 7)))


def words(rng, n):
    return "".join(rng.choice(HANZI) for _ in range(n))


def nav(rng, items):
    links = "".join(f'<li><a href="/channel/{i}.html">{words(rng, 4)}</a></li>\n'
                    for i in range(items))
    return f'<div class="nav"><ul class="menu">\n{links}</ul></div>\n'


def script_block(rng, kb):
    lines = []
    while sum(len(x) for x in lines) < kb * 1024:
        lines.append(f"  var v{rng.randint(0, 99999)} = {{id: {rng.randint(0, 9999)}, "
                     f"name: \"{words(rng, 3)}\", url: \"/a/{rng.randint(0, 99999)}.html\"}};\n")
    return '<script type="text/javascript">\n' + "".join(lines) + "</script>\n"


def style_block(rng, kb):
    rules = []
    while sum(len(x) for x in rules) < kb * 1024:
        rules.append(f".c{rng.randint(0, 99999)} {{ margin: {rng.randint(0, 20)}px; "
                     f"color: #{rng.randint(0, 0xffffff):06x}; }}\n")
    return "<style>\n" + "".join(rules) + "</style>\n"


def related(rng, items):
    rows = "".join(f'<li><a href="/news/{rng.randint(1000, 99999)}.shtml">{words(rng, 12)}</a>'
                   f"<span>2023-0{rng.randint(1, 9)}-1{rng.randint(0, 9)}</span></li>\n"
                   for _ in range(items))
    return f'<div class="related"><h3>相关阅读</h3><ul>\n{rows}</ul></div>\n'


def page(rng, target_kb, charset):
    title = words(rng, rng.randint(8, 20))
    head = (f'<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv="Content-Type" '
            f'content="text/html; charset={charset}">\n<title>{title}_{words(rng, 4)}网</title>\n')
    body_paragraphs = rng.randint(6, 40)
    article = "".join(f"<p>　　{paragraph(rng)}</p>\n" for _ in range(body_paragraphs))
    date = f"20{rng.randint(10, 23)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"
    main = (f'<div class="article">\n<h1>{title}</h1>\n<div class="info">{date} 10:2{rng.randint(0, 9)}'
            f"  来源：{words(rng, 4)}网  作者：{words(rng, 3)}</div>\n<div class=\"content\">\n"
            f"{article}<p>（责任编辑：{words(rng, 3)}）</p>\n</div>\n"
            f'<div class="pages"><a href="#">上一篇</a> <a href="#">下一篇</a></div>\n</div>\n')
    footer = (f'<div class="footer"><p>关于我们 | 联系我们 | 网站地图</p>\n'
              f"<p>Copyright &copy; 2008-2023 {words(rng, 4)}网 All Rights Reserved</p>\n"
              f"<!-- footer end -->\n</div>\n")
    parts = [head, style_block(rng, 2), script_block(rng, 2), "</head>\n<body>\n",
             "<!-- header start -->\n", nav(rng, 30), main, related(rng, 20)]
    filler = [lambda: script_block(rng, 8), lambda: style_block(rng, 4),
              lambda: related(rng, 30), lambda: nav(rng, 40),
              lambda: f"<!-- ad slot {rng.randint(0, 999)} -->\n<div class=\"ad\"><br/><br></div>\n"]
    encoded = lambda: "".join(parts).encode("gbk" if charset == "gb2312" else "utf-8")
    while len(encoded()) + 14 * 1024 < target_kb * 1024:
        parts.append(rng.choice(filler)())
    parts += [footer, "</body>\n</html>\n"]
    return encoded()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(5730628)
    sizes = [20, 30, 40, 50, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 290, 300,
             300, 300]
    for i, kb in enumerate(sizes):
        charset = "gb2312" if i % 2 == 0 else "utf-8"
        data = page(rng, kb, charset)
        name = f"page{i:02d}_{kb}k_{'gbk' if charset == 'gb2312' else 'utf8'}.html"
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
