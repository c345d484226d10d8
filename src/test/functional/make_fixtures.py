"""Rebuilds the data files that extend the fixture chain (data/):

    fork-chain.dat        20 blocks at heights 141 to 160 on block 140 of the
                          fixture chain: a fork longer than its 150 blocks
    long-chain.dat        blocks 0 to 520 of a chain of its own, each block
                          60 s after its parent (so the target stays at its
                          limit across the retargets from height 363 on)
    bench-chain-2000.dat  blocks 0 to 2000 of a chain of its own, 60 s apart,
                          each from height 102 on carrying eleven
                          transactions (a ten-way split of the coinbase 100
                          blocks below and ten spends of the previous
                          split), for the sync benchmarks (about half an
                          hour of mining on every core)
    filtered-block.dat    block 151 on the fixture chain carrying the
                          first five spends after its coinbase
    fixture-spends.json   {"spends": [{"txid", "hex"}, ...]}: unmined
                          transactions, the first spending the coinbase of
                          block 1, each further one the output of the one
                          before (so every one after the first is an orphan
                          to a node that lacks its parent), and
                          "independent": one spend each of the coinbases of
                          blocks 2 to 17

Mining runs at the network's real proof of work with tovaline-testtool.
Usage: python3 make_fixtures.py [fork|long|bench|spends|filtered ...]   (default: all)
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import framework
import testpeer

DATA = os.path.join(framework.HERE, "data")
FORK_FILE = os.path.join(DATA, "fork-chain.dat")
LONG_FILE = os.path.join(DATA, "long-chain.dat")
SPENDS_FILE = os.path.join(DATA, "fixture-spends.json")
FILTERED_FILE = os.path.join(DATA, "filtered-block.dat")
BENCH_FILE = os.path.join(DATA, "bench-chain-2000.dat")
FORK_BASE = 140
FORK_TIP = 160
LONG_TIP = 520
BENCH_TIP = 2000
SPACING = "-blockspacing=60"
SPEND_COUNT = 60
INDEPENDENT_COUNT = 16
MINERS = "-genproclimit=4"


def mining_key():
    return framework.fixture()["keys"][0]["secret"]


def fixture_copy(root):
    node = framework.TestNode(root, "fixture")
    framework.copy_fixture_into(node)
    return node


def imported_prefix(root, height):
    """A stopped data directory holding the fixture chain up to height."""
    blocks = testpeer.read_block_file(framework.FIXTURE_CHAIN)[:height + 1]
    prefix = os.path.join(root, "prefix.dat")
    testpeer.write_block_file(prefix, blocks)
    node = framework.TestNode(root, "prefix")
    node.start("-loadblock=%s" % prefix, wait_rpc=False)
    try:
        node.wait_for_log(r"Loaded \d+ blocks from external file", timeout=300)
        node.wait_started()
        if node.terminate() != 0:
            raise RuntimeError("the importing node failed")
    finally:
        node.kill_all()
    return node


def mine(node, height, *options, miners=MINERS):
    """Mining takes minutes: no time limit."""
    subprocess.run([framework.TESTTOOL, "mine", "-datadir=%s" % node.datadir, "-testnet",
                    "-miningprivkey=%s" % mining_key(), miners] + list(options) + [str(height)],
                   check=True, stdout=subprocess.DEVNULL)


def make_fork(root):
    node = imported_prefix(root, FORK_BASE)
    mine(node, FORK_TIP)
    print(framework.testtool("dumpchain", "-datadir=%s" % node.datadir, "-testnet", FORK_BASE + 1, FORK_FILE))


def make_long(root):
    node = framework.TestNode(root, "long")
    mine(node, LONG_TIP, SPACING)
    print(framework.testtool("dumpchain", "-datadir=%s" % node.datadir, "-testnet", 0, LONG_FILE))


def make_bench(root):
    node = framework.TestNode(root, "bench")
    mine(node, BENCH_TIP, SPACING, "-fanout=10", miners="-genproclimit=%d" % os.cpu_count())
    print(framework.testtool("dumpchain", "-datadir=%s" % node.datadir, "-testnet", 0, BENCH_FILE))


def make_filtered(root):
    node = fixture_copy(root)
    mine(node, 151, *["-rawtx=%s" % spend["hex"] for spend in framework.spends()[:5]])
    print(framework.testtool("dumpchain", "-datadir=%s" % node.datadir, "-testnet", 151, FILTERED_FILE))


def spend_chain(node, height, count):
    return framework.testtool("spendchain", "-datadir=%s" % node.datadir, "-testnet",
                              "-miningprivkey=%s" % mining_key(), height, count)["spends"]


def make_spends(root):
    node = fixture_copy(root)
    spends = {"spends": spend_chain(node, 1, SPEND_COUNT),
              "independent": [spend_chain(node, height, 1)[0] for height in range(2, 2 + INDEPENDENT_COUNT)]}
    with open(SPENDS_FILE, "w") as file:
        json.dump(spends, file, indent=1)
        file.write("\n")
    print("%d spends" % len(spends["spends"]))


def main(which):
    makers = {"fork": make_fork, "long": make_long, "bench": make_bench, "spends": make_spends, "filtered": make_filtered}
    for name in which or list(makers):
        root = tempfile.mkdtemp(prefix="tovaline-fixtures-")
        try:
            makers[name](root)
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
