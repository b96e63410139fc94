// Teacher stickers as the planner reads them: a card (a shape) frames the texts shown within its
// time, and a sticker whose picture comes with an opaque rectangle behind it cannot be laid over
// the talking head.
import { type BlueprintItem, type StickerStyle, type TeacherVideoBlueprint } from "../templates/blueprint";
import { teacherTemplate } from "./teacherTemplates";
import { itemSpan, itemsOfKind } from "./planClip";

const jpegReference = /\.jpe?g(?:\?.*)?$/iu;

/** A sticker whose picture has an unremoved background: a multiply-matte asset, or any JPEG. */
export function isMatteSticker(style: StickerStyle | undefined | null): boolean {
  if (style == null) return false;
  if (style.contentType === "asset" && style.backgroundTreatment === "multiply-matte") return true;
  return typeof style.assetRef === "string" && jpegReference.test(style.assetRef);
}

export function isShapeSticker(style: StickerStyle | undefined | null): boolean {
  return style?.contentType === "shape";
}

/** A teacher sticker's style: its template's default first, else the item's own. */
export function teacherStickerStyle(blueprint: Pick<TeacherVideoBlueprint, "templates">, item: BlueprintItem): StickerStyle | undefined {
  return teacherTemplate(blueprint, item)?.defaults.sticker ?? item.sticker ?? undefined;
}

/**
 * The items that do not lie within the time of a teacher card: a text shown inside a card is the
 * card's own content and cannot serve as a template for a free caption.
 */
export function outsideShapeCards(blueprint: Pick<TeacherVideoBlueprint, "timeline" | "templates">, items: readonly BlueprintItem[]): BlueprintItem[] {
  const cards = itemsOfKind(blueprint, "sticker")
    .filter((sticker) => isShapeSticker(teacherStickerStyle(blueprint, sticker)))
    .map(itemSpan);
  return items.filter((item) => {
    const { startMs, endMs } = itemSpan(item);
    return !cards.some((card) => card.startMs <= startMs && endMs <= card.endMs);
  });
}
