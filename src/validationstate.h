// The result of a validation step, passed by reference through every check.
//
// A check that fails logs its message through LogFailure and records the
// failure here in one expression, returning the result:
//
//   if (tx.vin.empty())
//       return state.Invalid(LogFailure("CheckTx() : vin empty"), 10);
//
// The misbehaviour score accumulates over the failures recorded; the network
// charges it to the peer that sent the data. Error mode marks local failures
// (storage, disk space) that are not the sender's fault; once in error mode a
// state stays there:
//
//   if (!WriteBlock(...))
//       return state.Abort(Localize("Failed to write block"));
//
// Not thread-safe: a state belongs to the one call chain that fills it.
#ifndef TOVALINE_VALIDATIONSTATE_H
#define TOVALINE_VALIDATIONSTATE_H

#include "ui_interface.h"

#include <string>

class CValidationState
{
public:
    enum Mode { MODE_VALID = 0, MODE_INVALID = 1, MODE_ERROR = 2 };

    // Records a failure worth nScore misbehaviour points (0 allowed): adds the
    // score, marks the state invalid and sets the corruption flag to
    // fCorruption. A state in error mode is left unchanged. Returns fResult.
    bool Invalid(bool fResult, int nScore = 0, bool fCorruption = false)
    {
        if (nMode == MODE_ERROR)
            return fResult;
        nScoreTotal += nScore;
        nMode = MODE_INVALID;
        fCorruptionPossible = fCorruption;
        return fResult;
    }

    // Records a local failure that is not the sender's fault. Returns false.
    bool Error()
    {
        nMode = MODE_ERROR;
        return false;
    }

    // A storage failure the node cannot survive: FatalSystemError with the
    // (localized) message, which requests shutdown, then Error().
    bool Abort(const std::string& strMessage)
    {
        FatalSystemError(strMessage);
        return Error();
    }

    [[nodiscard]] bool IsValid() const { return nMode == MODE_VALID; }
    [[nodiscard]] bool IsInvalid() const { return nMode == MODE_INVALID; }
    [[nodiscard]] bool IsError() const { return nMode == MODE_ERROR; }
    [[nodiscard]] Mode GetMode() const { return nMode; }

    // Misbehaviour points recorded so far.
    [[nodiscard]] int GetScore() const { return nScoreTotal; }

    // True when the data may have been damaged in transit rather than forged,
    // so the sender should not be punished for it.
    [[nodiscard]] bool CorruptionPossible() const { return fCorruptionPossible; }

private:
    Mode nMode = MODE_VALID;
    int nScoreTotal = 0;
    bool fCorruptionPossible = false;
};

#endif
