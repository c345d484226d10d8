// tovaline-worksolve: the outside miner of the end-to-end tests. Takes the
// members of one getwork reply as name=value arguments (data, tx, kinv,
// prk, target and, at the heights that have them, A, B, prevhashblock and
// rid_irazi_instructions), prints the solved 185-byte header in hex and
// exits 0; exits 1 when no nonce within the limit meets the target, 2 for a
// malformed reply.
#include "test/worksolver.h"

#include "strencodings.h"

#include <cstdio>
#include <exception>
#include <map>
#include <string>

int main(int argc, char* argv[])
{
    std::map<std::string, std::string> fields;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        if (equals != std::string::npos)
            fields[argument.substr(0, equals)] = argument.substr(equals + 1);
    }
    auto optional = [&](const char* name) -> std::optional<std::string> {
        const auto it = fields.find(name);
        return it == fields.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    try {
        CWorkReply reply;
        reply.strData = fields.at("data");
        reply.strTx = fields.at("tx");
        reply.strKInv = fields.at("kinv");
        reply.strPrk = fields.at("prk");
        reply.strTarget = fields.at("target");
        reply.strA = optional("A");
        reply.strB = optional("B");
        reply.strPrevHashBlock = optional("prevhashblock");
        reply.strRidIraziInstructions = optional("rid_irazi_instructions");
        const auto solved = SolveWork(reply, 0xFFFFFFFFu);
        if (!solved)
            return 1;
        std::printf("%s\n", BytesToHex(solved->begin(), solved->end()).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovaline-worksolve: %s\n", e.what());
        return 2;
    }
}
