#!/usr/bin/env python3
"""Writes src/wordlists.cpp, the six word tables of the word salad.

Usage: contrib/gen-wordlists.py <bip39-english.txt> [output, default src/wordlists.cpp]

The input is the standard 2048-word English mnemonic list, one word a line in
alphabetical order. Verbs, adjectives, adverbs, prepositions and conjunctions
are listed below in table order; every other word of the list is a noun, in
the list's order. The output is committed: the build does not need the input.
"""

import hashlib
import pathlib
import sys

ENGLISH_LIST_SHA256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"

VERBS = """
    abandon absorb abuse access accuse achieve acquire act adapt add adjust admit advance afford
    agree aim alert allow alter announce appear approve argue arm arrange arrest arrive ask
    assist assume assault attack attend attract avoid become begin behave believe betray bid
    bind blame bless blossom boil borrow bring build call can cancel carry catch cause change
    charge chase chat check choose chuckle churn claim clap clarify click climb clog close
    clutch coil collect combine come conduct confirm connect consider control convince cook copy
    cost cover crack cram crash crawl critic crouch cruise crumble crunch crush cry damage damp
    dance debate decide decline decorate decrease define defy deliver demand deny depart depend
    derive describe design destroy detail detect develop devote dial differ disagree discover
    dismiss divert divide divorce donate draw drift drill drink drip drive drop earn edit
    educate embark embody embrace emerge employ empower enable enact end endorse enforce engage
    enhance enjoy enlist enrich enroll ensure enter equip erase erode erupt escape evoke evolve
    excite exclude excuse execute exhaust exhibit exist expand expect expire explain expose
    express extend fade faint fall feed feel fetch find finish fit fix flee flip float flock
    flush fly fold follow forget forward foster frown gain gather giggle give glance glare glide
    glimpse glow govern grab grant grow grunt have hire hold hunt hurry hurt identify ignore
    imitate impact impose improve include increase indicate inflict inform inhale inherit inject
    inspire install invest invite involve isolate issue join jump keep kick knock know laugh
    learn leave lend like link live load make manage melt mention merge mimic miss modify move
    multiply must need neglect obey oblige observe obtain occur offer omit open oppose order
    pass pitch play please pledge pluck plug plunge post praise predict prefer prepare present
    prevent print produce promote prosper protect provide pull punch push put quit raise rate
    rebuild receive recycle reduce reflect refuse regret reject relax rely remain remember
    remind remove render renew reopen repair repeat replace require rescue resemble resist
    retire return reveal rotate route run saddle sail satisfy save say scan scare scatter search
    seek select sell settle share shed shine shoot shove shrug shuffle sing situate skate slam
    sleep slide snap sniff solve sort spawn speak spell spend split spoil spread squeeze stay
    sting stumble submit suffer suggest surround suspect sustain swallow swap swear swim swing
    switch tackle talk taste teach tell thank thrive throw topple toss track trade transfer
    travel trim try tumble turn uncover undo unfold unlock unveil update upgrade uphold upset
    use urge vanish verify wait walk want wash wear welcome will win wonder worry wreck wrestle
    write
""".split()

ADJECTIVES = """
    able absent abstract absurd acoustic actual aerobic afraid all alone amazing amused ancient
    angry annual another antique any arctic armed average awake aware awesome awful awkward
    basic best better bitter black bleak blind blue boring bottom brave brief bright brisk
    broken bronze brown bulk burst busy calm capable casual caught certain cheap chronic civil
    clean clever common cool correct crazy crisp crucial cruel curious current cute daring
    digital direct dizzy double drastic dry dumb dutch dynamic eager early east easy eight
    electric elegant empty endless enough entire equal eternal evil exact exotic extra false
    famous fancy fat fatal favorite federal female few final fine fiscal flat found fragile
    frequent fresh fringe front frozen funny general genius gentle genuine giant ginger glad
    good great green happy hard harsh heavy hidden high hollow huge humble hundred hungry hybrid
    idle ill illegal immense immune indoor initial inner innocent insane intact jealous keen
    kind large latin lazy legal light little local lonely long loud loyal lucky lunar mad main
    major maximum mean merry middle million minimum minor mixed mobile moral mutual naive narrow
    nasty negative neutral nice noble normal notable nuclear obscure obvious okay old olympic
    one ordinary original other outdoor outer oval own perfect physical pink plastic polar
    popular possible pretty primary priority private proud public quantum quick random rapid
    rare raw ready real regular rich rigid robust rough round royal rude rural sad safe same
    seven shallow short shy sick silent silly similar simple six slender slight slim slow small
    smart smooth social soft solar solid sorry south spare spatial special stable stereo stock
    strong sudden sunny super supreme sweet swift ten three tiny tired token top total tragic
    true twelve twenty two typical ugly unable unaware unfair unhappy unique unknown unusual
    upper urban used useful useless usual vacant vague valid various vast velvet viable vibrant
    vicious vintage virtual visual vital vivid vocal void warm weird west wet wide wild wise
    wrong yellow young zero
""".split()

ADVERBS = """
    again ahead almost already also always apart around away barely easily else first inside
    just later left more much never next now off often once online only outside rather right
    second soon still such sure then there today together tomorrow tonight truly twice upon very
    what when where
""".split()

PREPOSITIONS = """
    about above across among behind below between beyond during into near over toward under
    worth
""".split()

CONJUNCTIONS = """
    because before either neither since that until
""".split()

def build_tables(english):
    """Returns (name, words, size) of the six tables; exits on any inconsistency."""
    classified = VERBS + ADJECTIVES + ADVERBS + PREPOSITIONS + CONJUNCTIONS
    if len(set(classified)) != len(classified):
        sys.exit("a word is listed in two tables")
    missing = sorted(set(classified) - set(english))
    if missing:
        sys.exit("not in the English list: " + ", ".join(missing))
    taken = set(classified)
    nouns = [w for w in english if w not in taken]
    tables = [
        ("saladNouns", nouns, 1222),
        ("saladVerbs", VERBS, 433),
        ("saladAdjectives", ADJECTIVES, 323),
        ("saladAdverbs", ADVERBS, 48),
        ("saladPrepositions", PREPOSITIONS, 15),
        ("saladConjunctions", CONJUNCTIONS, 7),
    ]
    for name, words, size in tables:
        if len(words) != size:
            sys.exit(f"{name} has {len(words)} words, expected {size}")
    return tables


def format_table(name, words):
    lines = [f"constinit const std::array<SaladWord, {len(words)}> {name} = {{"]
    line = "   "
    for word in words:
        item = f' "{word}",'
        if len(line) + len(item) > 100:
            lines.append(line)
            line = "   "
        line += item
    lines.append(line)
    lines.append("};")
    return "\n".join(lines)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    source = pathlib.Path(sys.argv[1]).read_bytes()
    if hashlib.sha256(source).hexdigest() != ENGLISH_LIST_SHA256:
        sys.exit("unexpected English word list (SHA-256 differs)")
    english = source.decode("ascii").split()
    if len(english) != 2048 or english != sorted(english):
        sys.exit("the English list must hold 2048 words in alphabetical order")
    target = pathlib.Path(sys.argv[2] if len(sys.argv) == 3 else "src/wordlists.cpp")
    parts = [
        "// Generated by contrib/gen-wordlists.py from the 2048-word English mnemonic",
        "// list; do not edit.",
        "",
        '#include "wordsalad.h"',
        "",
    ]
    parts += [format_table(name, words) + "\n" for name, words, _ in build_tables(english)]
    target.write_text("\n".join(parts))


if __name__ == "__main__":
    main()
