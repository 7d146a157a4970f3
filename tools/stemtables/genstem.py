#!/usr/bin/env python3
"""Writes resources/text/stemtables.txt: the irregular English forms of the word stemmer as the two
RCDATA resources text/stem reads.

  RCDATA 100: one 18-byte record per irregular form, {i16 index into RCDATA 101, char form[16] zero
              padded}, sorted by form in byte order (the forms are lower-case letters only, so byte order
              and the ANSI comparison agree).
  RCDATA 101: one 16-byte zero-padded base form per row, in the order of the rows below.

Each row is a base form, a colon and its irregular forms. The output is committed; run this again only
when the rows change:  tools/stemtables/genstem.py > resources/text/stemtables.txt
"""

ROWS = (
    "abide: abode; arise: arisen, arose; eat: ate, eaten; awake: awoke, awoken; bid: bade, bidden; beat: beaten; "
    "become: became; be: been, is, was, were; befall: befallen, befell; begin: began, begun; beget: begot, "
    "begotten; behold: beheld; bend: bent; bereave: bereft; beseech: besought; bestride: bestrid, bestridden, "
    "bestrode; betake: betaken, betook; bite: bitten; bleed: bled; blow: blew, blown; bear: bore, borne; buy: "
    "bought; bind: bound; breed: bred; break: broke, broken; bring: brought; build: built; burn: burnt; come: came; "
    "catch: caught; chide: chid, chidden; child: children; choose: chose, chosen; cleave: cleft, clove, cloved; "
    "cling: clung; creep: crept; deal: dealt; deepfreeze: deepfroze, deepfrozen; do: did, done; dive: dove; drink: "
    "drank, drunk; draw: drawn, drew; dream: dreamt; drive: driven, drove; dig: dug; dwell: dwelt; fall: fallen, "
    "fell; feed: fed; foot: feet; feel: felt; flee: fled; fly: flew, flown; fling: flung; forbid: forbad, forbade, "
    "forbidden; forbear: forbore, foreborne; foresee: foresaw, foreseen; foretell: foretold; forgive: forgave, "
    "forgiven; forgo: forgone, forwent; forget: forgot, forgotten; forsake: forsaken, forsook; forswear: forswore, "
    "forsworn; fight: fought; find: found; freeze: froze, frozen; gainsay: gainsaid; give: gave, given; goose: "
    "geese; go: gone, went; get: got, gotten; grow: grew, grown; grind: ground; have: had; hamstring: hamstrung; "
    "hear: heard; heave: heaved, hove; hold: held; hew: hewn; hide: hid, hidden; hang: hung; keep: kept; kneel: "
    "knelt; know: knew, known; lay: laid; lie: lain, lay; lean: leant; leap: leapt; learn: learnt; lead: led; "
    "leave: left; lend: lent; louse: lice; light: lit; lose: lost; make: made; mean: meant; man: men; meet: met; "
    "mouse: mice; misdeal: misdealt; misgive: misgave, misgiven; mishear: misheard; mislay: mislaid; mislead: "
    "misled; misspell: misspelt; misspend: misspent; mistake: mistaken, mistook; misunderstand: misunderstood; mow: "
    "mown; outbid: outbidden; outdo: outdid, outdone; outfight: outfought; outgrow: outgrew, outgrown; outrun: "
    "outran; outshine: outshone; overeat: overate, overeaten; overbear: overbore, overborne; overcome: overcame; "
    "overdo: overdid, overdone; overfeed: overfed; overhang: overhung; overrun: overran; override: overridden, "
    "overrode; oversee: oversaw, overseen; overshoot: overshot; oversleep: overslept; overtake: overtaken, "
    "overtook; overthrow: overthrew, overthrown; pay: paid; partake: partaken, partook; plead: pled; prove: proven; "
    "run: ran; ring: rang, rung; rebind: rebound; rebuild: rebuilt; redo: redid, redone; relay: relaid; remake: "
    "remade; rend: rent; repay: repaid; rerun: reran; restring: restrung; rethink: rethought; retell: retold; "
    "rewind: rewound; rewrite: rewritten, rewrote; rid: ridden; ride: ridden, rode; rise: risen, rose; say: said; "
    "sing: sang, sung; sink: sank, sunk; sit: sat; see: saw, seen; saw: sawn; send: sent; sew: sewn; shake: shaken, "
    "shook; shit: shat; shave: shaven; shew: shewn; shoe: shod; shine: shone; shear: shorn; shoot: shot; show: "
    "shown; shrink: shrank, shrunk; shrive: shrove; slay: slain, slew; sleep: slept; slide: slid; sling: slung; "
    "slink: slunk; smell: smelt; smite: smitten, smote; sell: sold; seek: sought; sow: sown; spin: span, spun; "
    "spit: spat; speed: sped; spell: spelt; spend: spent; spill: spilt; spoil: spoilt; speak: spoke, spoken; "
    "spring: sprang, sprung; stink: stank, stunk; steal: stole, stolen; stand: stood; strew: strewn; stride: strid, "
    "stridden, strode; strive: strove; strike: struck; string: strung; stick: stuck; sting: stung; swim: swam, "
    "swum; sweep: swept; swell: swollen; swear: swore, sworn; swing: swung; take: taken, took; teach: taught; "
    "tooth: teeth; think: thought; throw: threw, thrown; thrive: thriven, throve; tell: told; tear: tore, torn; "
    "tread: trod, trodden; unbend: unbent; unbind: unbound; underbid: underbidden; undergo: undergone, underwent; "
    "understand: understood; undertake: undertaken, undertook; underwrite: underwritten, underwrote; undo: undid, "
    "undone; unfreeze: unfroze, unfrozen; unmake: unmade; unwind: unwound; uphold: upheld; waylay: waylaid; weep: "
    "wept; withdraw: withdrawn, withdrew; withhold: withheld; withstand: withstood; wake: woke, woken; woman: "
    "women; win: won; wear: wore, worn; wind: wound; weave: wove, woven; write: written, wrote; wring: wrung"
)


def main():
    rows = [r.split(": ") for r in ROWS.split("; ")]
    bases = [base for base, _ in rows]
    forms = []
    for index, (base, irregular) in enumerate(rows):
        for form in irregular.split(", "):
            forms.append((form.encode("ascii"), index))
    forms.sort(key=lambda f: f[0])  # stable: a form under two bases keeps the rows' order
    for text in bases + [f for f, _ in forms]:
        assert 0 < len(text) < 16, text
    out = ["# Generated by tools/stemtables/genstem.py; do not edit by hand.",
           "# RCDATA 100: {i16 base index, char form[16]} sorted by form; RCDATA 101: char base[16].",
           "",
           "resource 10 100"]
    for form, index in forms:
        pad = " ".join(["00"] * (16 - len(form)))
        out.append('  i16 %d\n  text "%s"\n  bytes %s' % (index, form.decode("ascii"), pad))
    out.append("end")
    out.append("")
    out.append("resource 10 101")
    for base in bases:
        pad = " ".join(["00"] * (16 - len(base)))
        out.append('  text "%s"\n  bytes %s' % (base, pad))
    out.append("end")
    print("\n".join(out))


if __name__ == "__main__":
    main()
