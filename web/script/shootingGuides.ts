// Shooting instructions for a beginner filming on a phone, in the client account's words (a gym):
// what to film where, how to hold the phone, how to frame and how to speak. Each member is the
// first phrase whose words the instruction mentions.
import type { ShootingGuide } from "./planTypes";

interface Phrase {
  /** Any of these in the text picks the phrase; an empty list always does. */
  words: readonly string[];
  text: string;
}

const containsAny = (text: string, words: readonly string[]) => words.length === 0 || words.some((word) => text.includes(word));

function firstPhrase(text: string, phrases: readonly Phrase[]): string {
  return phrases.find((phrase) => containsAny(text, phrase.words))?.text ?? "";
}

const pairWords = ["利用者と並", "二人", "2人", "ツーショット"];
const phoneWords = ["スマートフォン", "LINE", "DM"];
const closeWords = ["クローズアップ", "胸から頭", "顔を中心"];

const talkLocations: readonly Phrase[] = [
  { words: ["店舗入口", "入口"], text: "店舗入口の前。入口や店内の雰囲気が少し見え、通行の邪魔にならない場所を選びます。" },
  { words: ["マシン前", "マシン横", "マシンを背景"], text: "説明するマシンの前か横。マシンの形が分かり、ほかのお客様が映り込まない場所を選びます。" },
  { words: ["24時間"], text: "24時間営業だと分かる表示の近く。表示と話す人の顔を同時に明るく撮れる場所を選びます。" },
  { words: [], text: "店内の明るく静かな場所。背景を整理し、ほかのお客様や個人情報が映らない位置を選びます。" },
];

const talkFramings = {
  pair: "2人の腰から頭までが入り、表情と手の動きが両方見えるようにします。2人の頭上には、こぶし1個分ほどの余白を残します。",
  close: "話す人の胸から頭までを映します。顔を画面の中央付近に置き、頭上にこぶし1個分ほどの余白を残します。",
  phone: "話す人の腰から頭までを映し、スマートフォンの画面もカメラから見える向きにします。顔やスマートフォンが画面の端で切れないようにします。",
  other: "話す人の腰から頭までを映します。表情と手ぶりが見えるようにし、頭上にこぶし1個分ほどの余白を残します。",
};

const talkPerformances: readonly Phrase[] = [
  {
    words: ["不安", "問いかけ", "怖"],
    text: "スマホの画面ではなくレンズを見ます。不安を責めずに『その気持ちは自然です』と寄り添う気持ちで、普段より少しゆっくり話します。",
  },
  {
    words: ["呼びかけ", "LINE", "DM", "相談"],
    text: "スマホのレンズを見て、相談しても大丈夫だと伝わる明るい表情で話します。最後のお願いは急がず、言葉を区切って伝えます。",
  },
  { words: ["落ち着", "安心", "支援", "一緒"], text: "スマホのレンズを見て、相手に説明するような落ち着いた速さで話します。大切な言葉の前後で一呼吸置きます。" },
  { words: [], text: "スマホのレンズを見て、目の前の一人へ説明するつもりで話します。手ぶりは胸より上の画面内に収めます。" },
];

const talkPoints: readonly string[] = [
  "撮影前にレンズを拭き、10秒ほど試し撮りして、顔の明るさと声の聞こえ方を確認します。",
  "窓や強い照明を真後ろに置かず、顔が暗くならない向きで撮ります。",
  "録画を始めて3秒待ってから話し、話し終わっても3秒待ってから録画を止めます。言い間違えた場合は、そのカットの最初から撮り直します。",
];

/** How to film the talking head of one line (guide g, the panel's heading h). */
export function talkShootingGuide(guide: string, heading: string): ShootingGuide {
  const pair = containsAny(guide, pairWords);
  const phone = containsAny(guide, phoneWords);
  const close = containsAny(guide, closeWords);
  const distance = pair ? "約1.5〜2メートル" : "約1〜1.5メートル";
  return {
    location: firstPhrase(guide, talkLocations),
    phoneSetup: `スマホを縦向きに固定し、レンズを話す人の目と同じ高さにします。話す人から${distance}離し、デジタルズームは使いません。`,
    framing: pair ? talkFramings.pair : close ? talkFramings.close : phone ? talkFramings.phone : talkFramings.other,
    performance: firstPhrase(`${heading} ${guide}`, talkPerformances),
    points: [...talkPoints],
  };
}

const bRollPhoneWords = ["スマートフォン", "LINE", "DM", "連絡"];

const bRollLocations = {
  entrance: { words: ["入口", "入店"], text: "店舗入口の前。人の出入りを妨げず、入口と出演者の動きが見える場所を選びます。" },
  phone: "店内の明るく静かな場所。スマートフォンの画面に実在する氏名やメッセージ履歴が映らない状態にします。",
  rest: [
    { words: ["トレッドミル", "歩行", "ストレッチ"], text: "ストレッチ用スペースとトレッドミルの周辺。安全に動けて、ほかのお客様が映らない時間を選びます。" },
    { words: [], text: "使用するマシンの周辺。動く人とマシン全体を撮れる空間を確保し、ほかのお客様が映らない場所を選びます。" },
  ] as readonly Phrase[],
};

const bRollFramings = {
  phone: "最初にスマートフォンを持つ人の上半身を映し、次にスマートフォンが画面の半分ほどを占める近さで手元を撮ります。画面の文字が小さくなりすぎないようにします。",
  rest: [
    {
      words: ["手元", "ウエイトピン", "調整", "表示"],
      text: "最初に人物とマシン全体を映し、次に手の動きが画面の半分ほどを占める近さで撮ります。最後に出演者の表情も撮ります。",
    },
    {
      words: ["二人", "2人", "トレーナー", "利用者"],
      text: "2人の腰から頭までと、使っている器具が同時に入るようにします。説明する手と利用者の表情が隠れない位置から撮ります。",
    },
    { words: [], text: "最初に場所と人物の全体が分かる映像を撮り、次に大切な動きや表情が画面の半分ほどを占める近さで撮ります。" },
  ] as readonly Phrase[],
};

const bRollPoints = {
  common: [
    "一つの動作を5〜8秒ほど撮ります。動き始める2秒前から録画し、動きが終わってからも2秒ほど残します。",
    "同じ動作を『全体が分かる映像』と『手や表情が分かる映像』の2種類で撮ると、編集で使いやすくなります。",
  ],
  phone: "個人情報、通知、実在する会話履歴が映っていないことを、撮影後に画面を止めて確認します。",
  other: "出演者の手足や使用する器具が画面の端で切れていないことを、撮影後に確認します。",
};

// Film-crew words in an instruction, rewritten for someone who has never held a camera. Applied
// in this order, each to every occurrence: the longer terms before the shorter ones they contain.
const plainWordings: readonly (readonly [RegExp, string])[] = [
  [/([^。！？]+?)を縦型で(寄り撮影|撮影|撮る)/gu, "スマホを縦向きにして、$1を$2"],
  [/ミディアムクローズアップ/gu, "胸から頭までが入る近さ"],
  [/正面ミディアム/gu, "正面から腰から頭までが入る範囲"],
  [/ミディアムショット/gu, "腰から頭までが入る範囲"],
  [/ツーショット/gu, "2人の腰から頭までが入る画面"],
  [/手元の寄り/gu, "手の動きが画面の半分ほどを占める近さ"],
  [/寄り撮影する/gu, "近くから撮影する"],
  [/寄り撮影し/gu, "近くから撮影し"],
  [/寄り撮影/gu, "近くから撮影"],
  [/ミディアム/gu, "腰から頭までが入る範囲"],
  [/縦型で/gu, "スマホを縦向きにして"],
  [/縦型の/gu, "スマホを縦向きにした"],
  [/縦型/gu, "スマホを縦向きにして"],
  [/ワンカットに/gu, "録画を止めず一続きに"],
  [/ワンカットで/gu, "録画を止めず一続きで"],
  [/ワンカット/gu, "録画を止めず一続きに"],
  [/してで/gu, "して"],
  [/一続きにに/gu, "一続きに"],
];

/** A shooting instruction in plain words. */
export function plainShotInstruction(instruction: string): string {
  return plainWordings.reduce((text, [pattern, replacement]) => text.replace(pattern, replacement), instruction);
}

/** How to film one B-roll shot. */
export function bRollShootingGuide(label: string, instruction: string): ShootingGuide {
  const text = `${label} ${instruction}`;
  const phone = containsAny(text, bRollPhoneWords);
  const location = containsAny(text, bRollLocations.entrance.words)
    ? bRollLocations.entrance.text
    : phone
      ? bRollLocations.phone
      : firstPhrase(text, bRollLocations.rest);
  return {
    location,
    phoneSetup: "スマホを縦向きにします。三脚で固定するか、撮影する人が両手で持ち、脇を締めて映像が揺れないようにします。デジタルズームは使いません。",
    framing: phone ? bRollFramings.phone : firstPhrase(text, bRollFramings.rest),
    performance: plainShotInstruction(instruction),
    points: [...bRollPoints.common, phone ? bRollPoints.phone : bRollPoints.other],
  };
}
