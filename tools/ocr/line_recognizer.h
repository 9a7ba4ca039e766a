// Reading one text region: cut it out upright, fix its orientation, recognise
// it and decode the character classes.
#pragma once

#include <optional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tools/ocr/model.h"
#include "tools/ocr/text_detector.h"

namespace ocrtool {

struct Glyph {
    int32_t index = 0;
    float score = 0;
    double center = 0;
    // The run of output frames the glyph was read from, first to last.
    int32_t firstFrame = 0;
    int32_t lastFrame = 0;
    // A sign the dictionary lacks, read in the place of the class (UTF-8).
    const char *sign = nullptr;
    // The space's largest share of a frame between the glyph before and this one.
    float spaceBefore = 0;
    // The same over those frames and the last of the glyph before and the
    // first of this one, where the model may read a space it then loses to
    // the glyph beside it.
    float spaceBeside = 0;
};

struct LineText {
    std::string text;
    float confidence = 0;
    // The lowest score of its letters and digits, or -1 without any: a
    // number's sign or unit read unsurely leaves its digits sure.
    float digitConfidence = -1;
};

// The line image of a region: perspective crop, turned when it stands on end.
cv::Mat cutLine(const cv::Mat &page, const Region &region);

// The line image of a horizontal region with `share` of its height more at
// each end, where only ink running on from the region's own crop is kept
// (the rest shows paper); other regions are cut as by cutLine. With `above`,
// the same cut with that many rows more over its top, its columns as
// without them (empty where they would differ).
cv::Mat cutLineWithEnds(const cv::Mat &page, const Region &region, double share, int above = 0);

// The rows of a line that the recogniser reads: a crop that reaches far above
// and below its ink (1.4 times its height or more) is cut to the ink with a
// margin as in training, never under half of its rows; letters under ten rows
// keep a room around them, 1.6 times their height where the crop is 2.08
// times it or more (ink mostly of rules, an icon's bars, keeps all); a crop with ink at
// its upper or lower edge, a character or two alone, and a tight crop stay as
// they are. No ink is ever cut away.
// `inRoom`, when given, tells whether small letters were given a room of
// their own.
cv::Mat fittedToInk(const cv::Mat &line, bool *inRoom = nullptr);

// The regions as their lines are cut: where three quarters of them (three at
// least) lie level, as a screen's lines do, one whose box leans by under a
// tenth (an underlined line's, its rule running on past the letters) is cut
// level around its corners; the rest stay as they are.
std::vector<Region> levelledOnALevelPage(const std::vector<Region> &regions);

// The line as the recogniser reads it, its rules taken out: a run of ink
// along a row, twice the line's height or longer, is an underline or a
// strike-through (no letter has such a stroke), which the recogniser saw
// little of in training; run through a descender or a bracket's foot it
// joins them into one shape ("crop()" read "PQ" or nothing). Where it lies
// a stroke's width thick (two rows, or an eighth of the line's) between
// paper rows inside the crop, its pixels take the paper above it, except
// where ink stands above or below it (a stroke crossing it, a letter
// resting on it). A short word's underline, shorter than that, goes too: a
// run spanning all of the line's ink with letters above it (two runs of ink
// columns, or letters touching along it with ink on each of their rows, a
// third of the rows the ink spans tall, however much room the crop gives
// them; not the bars of "=", "+", "T" or an icon). A band of another shade,
// or ink at the crop's edge, stays.
cv::Mat withoutRules(const cv::Mat &line);

// Whether orientation output (upright, turned) asks for a 180 degree turn.
bool needsHalfTurn(float upright, float turned);

// The lines the orientation model looks at first, of a page whose lines are
// `lengths` (width over height) long: its eight longest, in page order (all
// of a page of fewer). A short line says little of its turn, and turned it
// often reads as well ("-g" as "6-").
std::vector<size_t> orientationSample(const std::vector<double> &lengths);

// A line as the orientation model takes it: 48 rows high, at most 192
// columns wide.
cv::Mat orientationInput(const cv::Mat &line);

// (upright, turned) scores of the orientation model for every line, read in
// batches of up to eight lines of orientationInput padded to 192 columns:
// the scores of each batch are the model's on that batch.
std::vector<std::pair<float, float>> orientationsOf(Model &orientation, const std::vector<cv::Mat> &lines);

// Whether a page whose sample of `sampled` lines had `turned` turned ones
// stands upright: then no other line is classified, and none is read both
// ways. At most one of four or more (a long upright line the model takes
// for turned), none of fewer.
bool uprightPage(size_t turned, size_t sampled);

// Greedy CTC decoding of [T x N] class probabilities; centres scaled by
// (paddedWidth / T) * (columns / max(1, modelWidth)).
std::vector<Glyph> decodeGreedy(const float *frames, int64_t frameCount, int64_t classCount, int paddedWidth,
                                int columns, int modelWidth);

// Reads again a kana the model gave Latin text ("1,250.0ロ", "[FILEョ"): a kana
// whose word (or, alone in its word, whose line) holds no other kana letter, Han
// character or full-width CJK punctuation becomes the best class that is not kana
// over its own frames of the [T x N] probabilities, and goes when that is blank.
// Kana runs, kana beside Han, a long-vowel mark in katakana, and a line of one
// kana stay.
void rereadStrayKana(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount, const Dictionary &dictionary);

// Reads again a full-width digit or letter of a line with no Han, kana or CJK
// punctuation (a code editor's lone "５"): where its own narrow form is the
// best class over its frames of the [T x N] probabilities that is neither
// full-width nor CJK, it becomes that.
void rereadFullWidthInLatin(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                            const Dictionary &dictionary);

// Puts back a kana letter the model all but read beside another: in the
// blank frames between two glyphs (or at the line's ends) beside a kana
// letter read surely (or put back so), the frame where a kana letter holds
// the most of its share, 0.15 at least, gives that letter, unless it is the
// letter beside it. Before a long-vowel mark read surely with no kana
// before it, one letter is put back from any share; between two kana read
// fairly a cell apart or more, a share of 0.03 is. The cell is told by the
// gaps between kana read side by side, or else by the letters' height in
// `line` (from 10 rows, between letters the model read, for a letter of
// their script with no voicing mark or ring). `frames` are the [T x N]
// class probabilities the glyphs were decoded from.
void restoreUnreadKana(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                       const Dictionary &dictionary, const cv::Mat &line = cv::Mat());

// Puts back the full stop the model leaves out after a small body-text word
// ("later Every"): after a Latin letter followed by a read space and a
// capital, or by the line's end, a frame it read as blank or space where "."
// still has at least 0.15 becomes a "." glyph. `frames` are the [T x N]
// class probabilities the glyphs were decoded from.
void restoreSentenceStops(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                          const Dictionary &dictionary);

// Signs told from their context and ink: the euro and pound signs the model
// reads as a lookalike before an amount (the element sign or epsilon before
// any digit, an "E" or "f" at a word's start), the yen sign of Latin text,
// a list's bullet read as a middle dot, and the white bullet "◦" read as
// "o", "O", "0" or "°" before a line's first space.
void restoreSigns(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Reads a manual page's reference ("ls(1)") where the model split its
// stems: a word of small letters right before "(", a digit and ")", at the
// line's start or after a space, whose first glyph is a stem's lookalike
// ("I", "|", "/", "[", "]", "!") gets "l", and a stem read between the
// brackets gets "1", each only where that class has half of its glyph's
// own share or more in the glyph's frames of the [T x N] probabilities (the
// name's first stem also where "l" is its runner-up: faces draw "I" and "l"
// alike, and the model is then sure of either). So does the first stem of a
// command's name before its options ("ls --all": a word of small letters
// opening the line, then one that starts with a dash and a letter or two
// dashes) where "l" is its runner-up. An "Is" of prose, a capital before
// capitals, and a word led by another letter stay as read.
void settleStemLookalikes(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                          const Dictionary &dictionary);

// Puts back a Latin letter the model all but read in a word of Latin
// letters and signs: where the word's ink (between the blanks of the spaces
// around it) holds one stroke more than the word has glyphs, the frame of
// the word (or of the blank and spaces beside it) where a letter or digit
// other than the frame's own class holds the most of its share, 0.2 at
// least, gives that letter, unless a glyph beside it is the same letter in
// either case or was read unsurely, or the line's ink runs from the crop's
// top row to its bottom one. `line` is the image the [T x N] `frames` were
// read from.
void restoreHiddenLetters(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line);

// Puts back an "l" the model read together with the "i" after it ("ine"
// for "line" at 9 px, the two stems touching or a column apart): where a
// frame before the "i", or its first, gives "l" a twelfth or more, and the
// ink shows, left of the "i"'s dotted stem, a stem of one stroke from the
// dot's height to the "i"'s foot with paper on its left. `line` is the
// image the [T x N] `frames` were read from.
void restoreStemBeforeI(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                        const Dictionary &dictionary, const cv::Mat &line);

// Puts back a sign that stands alone before the line's first word ("✓
// Saved", "© 2025") where the model all but read it: a frame before the
// first glyph, where the blank or the space wins, gives a sign beyond ASCII
// (not a currency sign) 0.3 of its share or more, and the ink of `line`
// shows a run of its own there, before the first glyph's. `frames` are the
// [T x N] class probabilities the glyphs were decoded from.
void restoreLeadingSign(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                        const Dictionary &dictionary, const cv::Mat &line);

// Reads a kana the model read at the wrong size at its own ("キヤッシユ" for
// "キャッシュ", "アヵウント" for "アカウント"): against the line's full-size kana
// (no small form, no voicing mark), a small one's ink stands on their foot
// with its top well below theirs and is no wider, a full-size one's top is
// theirs. Only where the model gives the other size a share on the glyph's
// frames; `frames` are the [T x N] class probabilities, `line` the line.
void settleSmallKana(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount, const Dictionary &dictionary,
                     const cv::Mat &line);

// Reads as kana the digits the model read on full-width ink ("33" for "ヨコ",
// a line of two kana read with no context; "77イル" for "ファイル"): a
// digit's ink is about half as wide as tall, a kana's fills its square cell.
// In a word (between spaces) of kana letters and one run of digits whose
// ink, each in its own cell, is nearly as wide as tall, on a line of two
// glyphs or more and no Latin letter, the run becomes the kana letters the
// model gives most over each glyph's frames (not the one read before it),
// where a kana letter follows the run in its word or the model gives a kana
// a share on the run. `frames` are the [T x N] class probabilities, `line`
// the line.
void readSquareDigitsAsKana(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                            const Dictionary &dictionary, const cv::Mat &line);

// Drops a kana letter the model read twice on one glyph's ink ("ヤヤ" for
// "ヤマ", the blank between two frames of the same "ヤ"): the same letter
// again under 0.6 of the letters' height from it, where the next letter's
// cell would stand a height away. The first keeps the frames of both.
void dropKanaReadTwice(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Drops a kana read under half sure just after a kana read fairly, under
// 0.6 of the letters' height from it, on no ink run of its own and leaving
// no kana's cell unread: the letter's strokes or mark read again as a letter
// ("メッセージゾ" for "メッセージ", "ヘルレプ" for "ヘルプ"). A run within
// half a height of the letter before's centre is that letter's stroke, no
// ink of the one read after it. Of one letter read plain, then marked
// ("ヘルフプ"), the marked form stays.
void dropKanaReadOnTheLetterBefore(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Puts in the voicing mark of a ha-row kana read plain ("ジョフ" for "ジョブ")
// where its ink shows one: a mark stands at the top right above the rest of
// the letter; a ring encloses paper above it, two strokes do not. Only on
// letters ten rows tall or more, and where the model gives the marked form
// a share on the frames over the glyph's ink ([T x N] `frames`).
void settleVoicingMarks(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                        const Dictionary &dictionary, const cv::Mat &line);

// Drops an icon set apart after a word that the model reads as a kana: the
// line's last glyph, alone past a word space on ink a cell wide, where that
// ink is drawn to a mirror and closes paper or is filled past the word's
// strokes (a gear read "な", a star, a triangle), not a hollow box, and the
// model is not sure of the kana; or where it closes paper as an icon does,
// the model doubts the kana ("ゅ" for a circled plus) and gives signs a
// share of that glyph's frames.
void dropIconReadAsKana(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                        const Dictionary &dictionary, const cv::Mat &line);

// Drops a menu icon (☰) the model reads as a letter (三, ミ, "="): a word of
// its own, one glyph read on ink of three solid bars as wide as it, evenly
// set, the word space that parts it from the next word going with it.
void dropMenuBarsReadAsLetters(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Whether the ink in `box` is drawn as a menu icon (☰): three solid bars as
// wide as the box, evenly set, maybe ragged by a row where they stand on a
// fraction of a pixel; on a line whose letters are `textRows` tall.
bool drawnAsMenuBars(const cv::Mat &ink, const cv::Rect &box, int textRows);

// The shapes of toolbar icons that lean or stay open as kana do, which the
// model reads as kana: a check (✓) and an arrow (→).
enum class ToolbarIcon { None, Check, Arrow };

// The icon the ink of `ink` in `box` is drawn as, where the words beside it
// are drawn in strokes `stroke` wide and their letters `textRows` tall.
ToolbarIcon toolbarIconOf(const cv::Mat &ink, const cv::Rect &box, int stroke, int textRows);

// Reads as its sign a check or an arrow standing as a word of its own, a
// word space from the next, where the model read one kana (or "√") on it.
void readToolbarIcons(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Whether the ink in `box` is a ring whose inside strokes reaching it part
// into quarters (a circled plus or cross), the strokes maybe a pixel short
// of the ring; a circled letter or digit, a ring alone or a square box with
// a cross (田) is not.
bool drawnAsAQuarteredRing(const cv::Mat &ink, const cv::Rect &box);

// Whether the ink in `box` is a quartered ring (see above) that is round,
// its corners paper, with a cross (+ or x) running straight through its
// middle and its inside its own mirror image both ways: what no letter,
// digit or Han drawn in or as a ring (®, ⑩, @, 器, 田) is at any size.
bool drawnAsACrossInARing(const cv::Mat &ink, const cv::Rect &box);

// Whether the ink in `box` is drawn as a note (♪): an upright stem, a filled
// head at its foot on the left and a flag at its top on the right; on a line
// whose letters are `textRows` tall.
bool drawnAsANote(const cv::Mat &ink, const cv::Rect &box, int textRows);

// Leaves out a note (♪) set apart by a word space at a line's start or end,
// which no class of the recogniser stands for and which it reads as a
// letter ("り", "ト", "つ", "J"), with the space that parted it.
void dropNotesAtLineEnds(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Whether the ink in `box` is drawn as a turning arrow (↻, ↺): a ring open
// at its top, hollow, with an arrow's head at one end of the gap.
bool drawnAsATurningArrow(const cv::Mat &ink, const cv::Rect &box);

// Cuts off a line's start or end a pictogram no class of the recogniser
// stands for, told by its ink alone: a turning arrow set apart from the
// letters by a blank. Read, it comes out as the nearest letter of its
// outline and may take the letter beside it along ("ジョブ ↻" read "ジョ").
// The line's paper at that end is set back beside the letters kept. Whether
// any was cut off.
bool eraseIconsAtLineEnds(cv::Mat &line);

// Whether a line is a toolbar's row of icons read as text: five or more
// pieces of ink about as wide as tall set apart, none wider, and at most
// half of the letters read on it read surely.
bool readAsALineOfIcons(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Which lines of a page are rows of icons, to be left out of its text: each
// read as a line of icons (see above) with some kana, Han or sign among its
// letters, its icons set well apart where it reads as one script alone, on
// a page where lines of words read Latin surely and none reads kana or Han
// surely.
std::vector<bool> linesOfIcons(const std::vector<std::vector<Glyph>> &glyphs, const Dictionary &dictionary,
                               const std::vector<cv::Mat> &lines);

// Puts in the voicing mark of a kana the model reads plain while giving its
// voiced form nearly as much on the glyph's frames (シ 0.45, ジ 0.43), where
// the ink shows a mark rising at the glyph's top right; letters ten rows
// tall or more.
void settleTiedVoicing(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                       const Dictionary &dictionary, const cv::Mat &line);

// Reads a ha-row kana's mark as its ink shows it where the mark stands apart
// at the letter's top right ("ボート" for "ポート", "プックマーク" for
// "ブックマーク"): one part closing paper is the ring, two parts closing none
// the two strokes; letters twelve rows tall or more, and where the model
// gives that form a share on the glyph's frames.
void settleMarkByItsParts(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line);

// Reads a ha-row kana's mark where it runs into the letter's bar (no part of
// its own to measure, "ボート" for "ポート" at 11-24 px, "プックマーク" for
// "ブックマーク" from 12): in the glyph's top right above that bar, read at
// several depths of grey, a ring closes in paper; two strokes drawn close
// pinch at most a grey pixel shut, too small for their size, and two strokes
// apart leave paper open from above down to the bar at every depth, the
// faintest too, which closes a ring's light top. The form is taken only
// where the model gives it a share on the glyph's frames; a mark a blot at
// the smallest sizes stays as read.
void settleFusedMarks(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount, const Dictionary &dictionary,
                      const cv::Mat &line);

// Reads a ha-row kana's mark that the line's crop cut off at its top (the
// detector's box left out the mark's upper end) as settleMarkByItsParts and
// settleFusedMarks read it on `whole`, the same line cut with the mark whole
// above it, its columns the same: only where the model was torn between the
// two forms, giving the one the ink shows a fifth of the share of the one read or
// more on the glyph's frames.
void settleCutMarks(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount, const Dictionary &dictionary,
                    const cv::Mat &whole);

// Reads a kana drawn alike in hiragana and katakana (べ and ベ, ぺ and ペ) in
// the script of the letters beside it ("ラべル" is "ラベル", "すベて" is
// "すべて"), where those letters are all of one script.
void readTwinKanaInTheirScript(std::vector<Glyph> &glyphs, const Dictionary &dictionary);

// The katakana letter a Han character is drawn as (ト for 卜), or 0.
int32_t katakanaDrawnAs(int32_t cp);

// Reads a Han character drawn as a katakana letter (卜, 夕, 八) as that letter
// where the glyphs next to it are katakana or nothing, one of them katakana
// ("ポー卜" is "ポート", "夕ブ" is "タブ"), and the model gives the letter a
// share on its frames.
void readHanTwinsAsKatakana(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                            const Dictionary &dictionary);

// Reads a word's last kana the model gave only a small share beside a blank
// that outweighs it ("ジョ" for "ジョブ"): where the ink past the line's last
// kana read shows a glyph of a kana's width and height, not a filled blob,
// with nothing read over its frames, the kana the model gives most there.
void restoreKanaPastRead(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                         const Dictionary &dictionary, const cv::Mat &line);

// Puts back the second of two stems the model read as one letter ("al" for
// "all", CTC folding a letter read on two frames in a row into one): where
// an "l", "I" or "|" is read between glyphs that are no stems, the ink
// between those glyphs shows exactly two stems alike (a stroke alone in
// each column, three quarters of the letters' height, a stroke wide, paper
// around each and a few paper columns between), and a frame after a blank
// one between the glyphs beside it gives the letter a twentieth or more,
// the letter is read on both. `line` is the image the [T x N] `frames` were
// read from.
void restoreDoubledStems(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                         const Dictionary &dictionary, const cv::Mat &line);

// Puts back the second dash of a pair the model read as one ("-all" for
// "--all"): a run of ink no glyph was read nearest to, a bar a stroke's
// height, beside the run of a dash read and of its rows and width, becomes
// a dash too. So does a bar running into the letter after it ("--a" set
// close), parted by a column far lighter than the bar on both sides, where
// the model all but read two: a frame of the [T x N] `frames` beside the
// dash read has a dash ahead of every letter, or the dash's share dips
// between two peaks over the frames it was read from (`frames` may be null:
// neither). Two dashes read side by side over one bar shorter than two
// dashes set close, of one shade, are one ("--removed" for "- removed").
// `line` is the image the glyphs were read from.
void restoreDoubledDashes(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line);

// Reads a comma where the model lost it or took it for a dash after a
// letter ("-a --all", "-a- --all" for "-a, --all" underlined): a small mark
// of ink standing apart, its foot below the letters' baseline where a dash
// stands at their middle, no other mark read on it, and a share of the
// comma on the [T x N] `frames` over it. `line` is the image the glyphs
// were read from.
void restoreLowCommas(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                      const Dictionary &dictionary, const cv::Mat &line);

// Closes an open round bracket whose closing half was read as a brace: at
// the smallest sizes the model reads it so ("crop(}"), the two sharing
// their outline there. A brace that meets an open round bracket, no brace
// being open, is the round one's partner; the rest stay as read (after an
// open brace a round closing one may be either misread: "{x)", "{y)").
void closeOpenBrackets(std::vector<Glyph> &glyphs, const Dictionary &dictionary);

// Reads a full stop the model merged into the letter before it ("mainc" for
// "main.c" underlined): a small mark of ink standing apart between two
// letters, on the foot of the one before, nothing read on it and no mark
// near it, where the stop holds a fifth or more of a frame over it on the
// [T x N] `frames`. `line` is the image the glyphs were read from.
void restoreLowStops(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                     const Dictionary &dictionary, const cv::Mat &line);

// Reads as a full stop a comma read between two letters or digits on a
// mark that stands on their feet and reaches no lower ("lib/util,h" at 9
// px): a comma's tail reaches below the letters' baseline. Only where the
// stop has a share of the glyph's frames of the [T x N] `frames`. `line` is
// the image the glyphs were read from.
void readFlatCommasAsStops(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                           const Dictionary &dictionary, const cv::Mat &line);

// Puts back a small letter read together with the dash before it and the
// tall letter or the comma after it ("--ll" for "--all", "-ftuv" for
// "-cftuv", "-," for "-a,"): where the dash's last frame, the next glyph's
// first or a frame between them of the [T x N] `frames` gives a small letter
// a share, and the ink after the dash's bar shows a body of the small
// letters' height, a letter wide, before the tall letter's stroke (its first
// column may be the edge of a bowl, lower than its top) or before the
// comma's ink, lower than the bar. `line` is the image the glyphs were read
// from.
void restoreLetterAfterDash(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                            const Dictionary &dictionary, const cv::Mat &line);

// Puts back the tall stem the model lost after a dash that ends its line
// or stands before a space, a dash or the comma ending an option of a list
// ("-" for "-l", "--a" for "-l -a", "-, --long" for "-l, --long"): where
// the ink after the dash's
// bar shows, past paper, a stem of one stroke a stroke wide with paper on
// its right, rising well above the bar and reaching below it, three
// quarters of the letters' height at least, and no glyph was read on it.
// The stem is the one ("l", "I", "|", "1") the model gave the most on the
// frames of the [T x N] `frames` from the dash's last to what follows.
// `line` is the image the glyphs were read from.
void restoreStemAfterDash(std::vector<Glyph> &glyphs, const float *frames, int64_t frameCount, int64_t classCount,
                          const Dictionary &dictionary, const cv::Mat &line);

// Puts back a currency sign the model read as blank before an amount: a
// frame (of the [T x N] probabilities) before a number's first digit, read as
// blank or space, where the euro, the pound and their lookalikes (the element
// sign, epsilon, "f", "E") together have at least 0.15 becomes a glyph: the
// euro or pound where their own classes hold half of that or more, otherwise
// the element sign, which restoreSigns then tells from the ink.
void restoreUnreadSigns(std::vector<Glyph> &glyphs, const float *frames, int64_t classCount,
                        const Dictionary &dictionary);

// Gives back the capitals of a word set in capitals that the model read
// partly or wholly small ("MOSt POPuLar", "Most popular", "csv"): where the
// word's small letters without ascender or descender (two at least, or one
// among more capitals than others) stand as tall as the line's capitals
// (0.92 of their height or more), its letters become capitals. So does a
// small letter drawn as its capital is ("cosuvwxz") read beside a capital
// and standing as tall ("-cftuvSUx"), each letter measured on a run of
// ink columns of its own, in a word whose glyphs all lie on ink in order.
void restoreCapitals(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Drops a kana letter read at the line's end past its last ink (by more than
// half the letters' height): the blank paper of the crop's end, where the
// model may leave a kana some share ("アカウントフ").
void dropKanaPastInk(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Drops a quote or degree sign read right after a kana with a voicing mark
// or ring, on no ink of its own: the kana's mark read a second time
// ("ベ"ータ", "ベ`ータ" for "ベータ").
void dropMarksReadAgain(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Reads a hyphen (or dashes) straight after a katakana letter as the
// long-vowel mark where its ink is one flat bar at least 0.6 of the letters'
// height long and the word goes on in kana or ends there ("コピ-" for
// "コピー"); a hyphen before figures or letters, or a short one, stays.
void readLongBarsAfterKatakanaAsTheMark(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);

// Drops spaces read at the start and end of a line (its crop reaches past the text).
void trimSpaces(std::vector<Glyph> &glyphs, const Dictionary &dictionary);

// Recognises a line image; throws "Text line exceeds width limit" or
// "Invalid recognition output/dictionary".
std::vector<Glyph> readGlyphs(Model &recognition, const Dictionary &dictionary, const cv::Mat &line);

// Re-reads doubtful dashes between ideographs with `reread`, which reads a
// column range [start, end) of the line image.
using ColumnReader = std::vector<Glyph> (*)(void *context, int start, int end);
void repairDashes(std::vector<Glyph> &glyphs, const Dictionary &dictionary, cv::Size lineSize, void *context,
                  ColumnReader reread);

// Puts back the space the recogniser often leaves out between two Latin
// letters where the line image shows a blank as wide as the line's own spaces
// (and after a sign that opens the line, measured from the line's first ink);
// a full-width comma (and the like) between Latin words becomes the ASCII one first.
// How a line's face spaces its letters, in shares of the line's height, for
// the lines of its page too short to show it themselves.
struct LineSpacing {
    // The blank between the letters of a word; negative where unknown.
    double letterBlank = -1;
    // A monospaced face's pitch per row of the letters' ink; 0 for a
    // proportional face, negative where unknown.
    double pitch = -1;
    // Rows of the letters' ink.
    int textRows = 0;
    // How far apart the middles of a number's figures stand, of their
    // height; negative where unknown.
    double figureAdvance = -1;
    // The blank between their ink, of their height; negative where unknown.
    double figureBlank = -1;
    // A page's: its monospaced lines' letter rows and pitch in pixels, for a
    // line to take the pitch of lines of its own size.
    std::vector<std::pair<int, double>> cells;
    // A page's: whether any of its lines is told monospaced (a terminal
    // or an editor beside a proportional face's panels).
    bool monospacedLines = false;
};
LineSpacing lineSpacingOf(const std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line);
// What most of a page's lines agree on.
LineSpacing pageSpacingOf(const std::vector<LineSpacing> &lines);
// `page`: the page's spacing, for a short line.
void restoreWordSpaces(std::vector<Glyph> &glyphs, const Dictionary &dictionary, const cv::Mat &line,
                       const LineSpacing &page = {});

// Text and confidence of glyphs; none when the text is empty. Throws
// "Invalid recognition text".
std::optional<LineText> lineTextOf(const std::vector<Glyph> &glyphs, const Dictionary &dictionary);

// Everything above for every region, in order; lines are run through the
// networks in batches where that leaves every reading as it would be alone.
// The time the orientation took goes to `orientationSeconds` when given.
std::vector<std::optional<LineText>> readRegions(const cv::Mat &page, const std::vector<Region> &regions,
                                                 Model &orientation, Model &recognition, const Dictionary &dictionary,
                                                 double *orientationSeconds = nullptr);

// Everything above for one region.
std::optional<LineText> readRegion(const cv::Mat &page, const Region &region, Model &orientation, Model &recognition,
                                   const Dictionary &dictionary);

bool isValidUtf8(const std::string &text);

} // namespace ocrtool
