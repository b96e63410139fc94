import { type CalendarPosition, shiftMonth } from "./calendar";

/** "all" or one platform id. */
export type PlatformFilter = "all" | string;

export interface ActionResult {
  postId: string;
  message: string;
}

export interface CalendarState {
  position: CalendarPosition;
  /**
   * The calendar stands on a post or where the user moved it. A calendar opened before the
   * frame's first schedule arrived stands on no post: the first posts to arrive place it.
   */
  placed: boolean;
  filter: PlatformFilter;
  /** The last action's answer, shown under its post. */
  result?: ActionResult;
  busy: boolean;
  /** The post whose "publish now" waits for the second click. */
  confirming?: string;
}

export type CalendarAction =
  | { type: "postsArrived"; position: CalendarPosition }
  | { type: "monthMoved"; delta: number }
  | { type: "daySelected"; day: string }
  | { type: "filtered"; filter: PlatformFilter }
  | { type: "actionStarted" }
  | { type: "actionFinished"; result: ActionResult }
  | { type: "publishAsked"; postId: string }
  | { type: "publishConfirmed" };

export function initialCalendarState(position: CalendarPosition, placed: boolean): CalendarState {
  return { position, placed, filter: "all", busy: false };
}

export function calendarReducer(state: CalendarState, action: CalendarAction): CalendarState {
  switch (action.type) {
    case "postsArrived":
      return state.placed ? state : { ...state, position: action.position, placed: true };
    case "monthMoved": {
      const { year, month } = state.position;
      return { ...state, position: { ...shiftMonth(year, month, action.delta), selectedDay: undefined }, placed: true };
    }
    case "daySelected":
      return { ...state, position: { ...state.position, selectedDay: action.day }, placed: true };
    case "filtered":
      return { ...state, filter: action.filter };
    case "actionStarted":
      return { ...state, result: undefined, busy: true };
    case "actionFinished":
      return { ...state, result: action.result, busy: false };
    case "publishAsked":
      return { ...state, confirming: action.postId };
    case "publishConfirmed":
      return { ...state, confirming: undefined };
  }
}
