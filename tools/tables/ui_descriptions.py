#!/usr/bin/env python3
"""Writes resources/UIDescriptions.plist, the help texts of info mode.

Input: a dump of the product unit's parameters, one "identifier<TAB>display name" a line (the
editor's "generateUIDescriptionsPlist" lists the same identifiers). Named parameters take the texts
below; every routing amount ("source > destination") gets one line built from its names. A line
break is written as the two characters backslash and n, which the editor turns into a new line.

    python3 tools/tables/ui_descriptions.py parameters.tsv resources/UIDescriptions.plist
"""
import plistlib
import sys

TEXTS = {
    # Oscillators
    "crossModType": "How oscillator II modulates oscillator I: phase, frequency, ring or sync.",
    "crossMod": "Depth of the cross modulation from oscillator II into oscillator I.",
    "globalDetune": "Spreads the two oscillators apart in pitch for a wider, beating sound.",
    "osc1Octave": "Octave range of oscillator I.",
    "osc1Tune": "Fine tuning of oscillator I in cents.",
    "osc1Level": "Level of oscillator I in the mix.",
    "oscWave": "Waveform of oscillator I.",
    "osc1Brightness": "Brightness of oscillator I: bends its phase for more overtones.",
    "osc1Shape": "Shape of oscillator I's phase bend.",
    "osc1Pan": "Position of oscillator I in the stereo field.",
    "osc1NoteSource": "Where oscillator I takes its pitch from: the keys, the sequencer or the MIDI generator.",
    "osc2Octave": "Octave range of oscillator II.",
    "osc2Tune": "Fine tuning of oscillator II in cents.",
    "osc2Level": "Level of oscillator II in the mix.",
    "osc2Wave": "Waveform of oscillator II.",
    "osc2Brightness": "Brightness of oscillator II: bends its phase for more overtones.",
    "osc2Shape": "Shape of oscillator II's phase bend.",
    "osc2Pan": "Position of oscillator II in the stereo field.",
    "osc2NoteSource": "Where oscillator II takes its pitch from: the keys, the sequencer or the MIDI generator.",
    # Envelopes
    "osc1EnvAttack": "Rise time of envelope I.",
    "osc1EnvDecay": "Fall time of envelope I.",
    "osc1EnvSustain": "Level envelope I holds while a key is down.",
    "osc1EnvRelease": "Time envelope I takes to fade after the key is let go.",
    "osc1EnvVelocity": "How much key velocity scales envelope I.",
    "osc1EnvLoop": "Loops envelope I: it rises and falls again for as long as the note lasts.",
    "osc1EnvSync": "Locks envelope I's times to the tempo.",
    "osc1EnvTriggerSource": "What starts envelope I: the keys or one of the trigger sources.",
    "osc2EnvAttack": "Rise time of envelope II.",
    "osc2EnvDecay": "Fall time of envelope II.",
    "osc2EnvSustain": "Level envelope II holds while a key is down.",
    "osc2EnvRelease": "Time envelope II takes to fade after the key is let go.",
    "osc2EnvVelocity": "How much key velocity scales envelope II.",
    "osc2EnvLoop": "Loops envelope II: it rises and falls again for as long as the note lasts.",
    "osc2EnvSync": "Locks envelope II's times to the tempo.",
    "osc2EnvTriggerSource": "What starts envelope II: the keys or one of the trigger sources.",
    "ampMode": "Which envelopes shape the output level.",
    # LFOs
    "lfoFreq": "Speed of LFO 1.",
    "lfoShape": "Waveform of LFO 1.",
    "lfoBPMSync": "Locks LFO 1 to the tempo.",
    "lfoResetSrc": "What restarts LFO 1 from the start of its cycle.",
    "lfo2Freq": "Speed of LFO 2.",
    "lfo2Shape": "Waveform of LFO 2.",
    "lfo2BPMSync": "Locks LFO 2 to the tempo.",
    # Output
    "outputDistortion": "Drives the output into distortion.",
    "outputDistortionTone": "Tone of the distortion: darker to brighter.",
    "outputDistortionDerez": "Lowers the resolution of the output for a gritty, digital sound.",
    "outputSaturation": "Rounds off loud peaks softly instead of clipping them.",
    "volume": "Output volume of the instrument.",
    # Quantizer and MIDI generator
    "quantizerScale": "Scale the quantizer pulls notes into.",
    "quantizerRoot": "Root note of the quantizer's scale.",
    "quantizerEnabled": "Pulls every generated note into the chosen scale.",
    "midiGenEnabled": "Switches the MIDI generator on: it plays notes from a modulation source.",
    "midiGenSource": "Modulation source that sets the generated notes' pitch.",
    "midiGenTriggerSource": "What triggers a generated note.",
    "midiGenRate": "Clock rate of the MIDI generator.",
    "midiGenKeyTranspose": "Transposes the generated notes with the key you hold.",
    "midiGenTransposeSrc": "Source that shifts the generated notes.",
    # MIDI output
    "midiOutEnabled": "Sends the generated notes out as MIDI.",
    "midiOutNoteSource": "Which notes are sent out as MIDI.",
    "midiOutTriggerSource": "What triggers a note sent out.",
    "midiOutCustomNote": "The note sent out when the note source is a fixed note.",
    "midiOutRate": "Clock rate of the MIDI output.",
    "midiOutEnv1Enabled": "Sends envelope I out as a MIDI control change.",
    "midiOutEnv2Enabled": "Sends envelope II out as a MIDI control change.",
    "midiOutLFOEnabled": "Sends LFO 1 out as a MIDI control change.",
    "midiOutEnv1CC": "Control-change number envelope I is sent on.",
    "midiOutEnv2CC": "Control-change number envelope II is sent on.",
    "midiOutLFOCC": "Control-change number LFO 1 is sent on.",
    "midiOutEnv1Amount": "Range of envelope I's control change.",
    "midiOutEnv2Amount": "Range of envelope II's control change.",
    "midiOutLFOAmount": "Range of LFO 1's control change.",
    "midiOutEnv1Channel": "MIDI channel of envelope I's control change.",
    "midiOutEnv2Channel": "MIDI channel of envelope II's control change.",
    "midiOutLFOChannel": "MIDI channel of LFO 1's control change.",
    # Triggers and logic
    "triggerDivSource": "Trigger the divider counts.",
    "triggerDivDivisions": "How many triggers the divider counts before it fires.",
    "logicSourceA": "First input of the logic gate.",
    "logicSourceB": "Second input of the logic gate.",
    "logicType": "How the logic gate combines its inputs.",
    "sandhTriggerSource": "What makes sample and hold take a new value.",
    "sandhSampleSource": "Signal sample and hold takes its values from.",
    "chanceSource": "Trigger the chance gate lets through or holds back.",
    "chanceProbability": "How likely the chance gate lets a trigger through.",
    # Sequencer
    "seqEnabled": "Switches the step sequencer on.",
    "seqMode": "Direction the sequencer runs through its steps.",
    "seqRange": "Root of the sequencer's notes.",
    "seqGateLength": "How long each sequencer note lasts, as a share of its step.",
    "seqKeyTranspose": "Transposes the sequence with the key you hold.",
    "seqClockDivision": "Step length of the sequencer against the tempo.",
    "seqClockDivisionSeq1": "Step length of sequence 1.",
    "seqClockDivisionSeq2": "Step length of sequence 2.",
    "seqAResetSource": "What sends sequence 1 back to its first step.",
    "seqBResetSource": "What sends sequence 2 back to its first step.",
    "seqALastStep": "Last step of sequence 1: shorter sequences loop sooner.",
    "seqBLastStep": "Last step of sequence 2: shorter sequences loop sooner.",
    "seqScale": "Scale of the sequencer's notes.",
    "seqRoot": "Root note of the sequencer's scale.",
    "seqVariation": "How much the sequence varies from round to round.",
    "seqVariationType": "How the sequence varies.",
    # Effects
    "delaySend": "How much of the voice goes to the delay.",
    "delayTime": "Time between the delay's echoes.",
    "delayFeedback": "How many echoes the delay repeats.",
    "reverbSend": "How much of the voice goes to the reverb.",
    "reverbDecay": "How long the reverb rings.",
    "reverbHighpass": "Removes low end from the reverb.",
    # Playing
    "midiMode": "How MIDI is read: one channel, or MPE with a channel per note.",
    "midiChannel": "MIDI channel the instrument listens to; omni takes every channel.",
    "pitchbendRange": "Range of the pitch wheel in semitones.",
    "pitchbendRangeUp": "Range of the pitch wheel upwards, in semitones.",
    "pitchbendRangeDown": "Range of the pitch wheel downwards, in semitones.",
    "modwheelAmount": "How strongly the mod wheel acts.",
    "voiceMode": "Poly plays a voice per key; unison stacks every voice on one note.",
    "voiceNumber": "How many voices play at once.",
    "voiceDetune": "Lets each voice drift slightly in pitch, as an analogue synth does.",
    "aftertouchAmount": "How strongly key pressure acts.",
    "legato": "Notes played while another is held glide on without restarting the envelopes.",
    "panSpread": "Spreads the voices across the stereo field.",
    "portamentoTime": "Time a note takes to slide to the pitch of the next.",
    "glideAmount": "Time notes take to glide from one pitch to the next.",
    "slideAmount": "How strongly sliding a finger on a key acts.",
    "controlA": "MIDI control change that drives the A controller.",
    "controlB": "MIDI control change that drives the B controller.",
    "controlC": "MIDI control change that drives the C controller.",
    "controlX": "MIDI control change that drives the X axis.",
    "controlY": "MIDI control change that drives the Y axis.",
    # Arpeggiator
    "arpEnabled": "Switches the arpeggiator on: held keys play one after another.",
    "arpMode": "Order the arpeggiator plays the held keys in.",
    "arpClockDivision": "Step length of the arpeggiator against the tempo.",
    "arpRange": "How many octaves the arpeggio spans.",
    "arpGateLength": "How long each arpeggio note lasts, as a share of its step.",
    "arpLatch": "Keeps the arpeggio running after the keys are let go.",
}


def routing_text(display_name):
    source, _, destination = display_name.partition(" > ")
    return (f"How strongly {source} moves {destination}.\\n"
            "0 switches the routing off; negative amounts turn the movement around.")


def main(dump_path, plist_path):
    entries = {}
    missing = []
    with open(dump_path, encoding="utf-8") as dump:
        for line in dump:
            identifier, _, name = line.rstrip("\n").partition("\t")
            if not identifier:
                continue
            key = identifier.split("_")[-1]
            if " > " in name:
                entries[key] = routing_text(name)
            elif key in TEXTS:
                entries[key] = TEXTS[key]
            else:
                missing.append(identifier)
    if missing:
        sys.exit("no text for: " + ", ".join(missing))
    with open(plist_path, "wb") as out:
        plistlib.dump(entries, out, sort_keys=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
