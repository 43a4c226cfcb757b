// What every sibling voice shares with the others: it renders in slices of its matrix's block
// (the base's per-block work, then the voice's own block) and takes each note gate first through
// the base's note handling, then to its own envelopes.
#pragma once

#include "engine/core/QXDSPVoice.h"

class QXSiblingVoice : public QXDSPVoice {
public:
    // Where the voices that start at a note (every one but the siren) hold their pitch before the first.
    static constexpr float kInitialNoteFrequency = 88.0f;  // Hz

    QXSiblingVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXSiblingVoice() override;

    void setGateWithNoteAndPitchbend(int gate, int note, int velocity, float pitchbend) override;
    void setGateWithNote(int gate, int note, int velocity) override;
    // Calls longer than the matrix's block render in slices of it.
    void runGenerator(float* left, float* right, int frames, float tempo) override;

protected:
    // The voice's side of a note gate, after the base's.
    virtual void _gateNote(int gate, int velocity) = 0;
    // One slice of at most the matrix's block (or _longestSlice), after the base's per-block work.
    virtual void _renderBlock(float* left, float* right, int frames, float tempo) = 0;
    // The longest slice the voice renders at once; the matrix's block unless a voice needs less.
    virtual int _longestSlice() const;
    // After a slice's output is written: whether the control period it ends was released (gate 0)
    // in every slice and its output summed, in frame order, to exactly 0 (a NaN sum does not).
    // Decided at the period's end only, so the slices the host's blocks cut do not change it.
    bool _releasedPeriodSilent(const float* out, int frames);

private:
    float periodSum_ = 0.0f;
    bool periodReleased_ = true;
};
