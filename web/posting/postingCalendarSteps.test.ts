// @vitest-environment node
import { describe, expect, it } from "vitest";
import { type CalendarAction, calendarReducer, type CalendarState, initialCalendarState } from "./postingCalendarSteps";

const december = { year: 2026, month: 11, selectedDay: "2026-12-16" };
const january = { year: 2027, month: 0, selectedDay: "2027-01-05" };
const unplaced = initialCalendarState({ year: 2026, month: 11, selectedDay: undefined }, false);
const placed = initialCalendarState(december, true);
const running: CalendarState = { ...placed, busy: true, result: { postId: "a", message: "前の結果" } };

describe("posting calendar steps", () => {
  const table: [string, CalendarState, CalendarAction, Partial<CalendarState>][] = [
    ["the first posts place an unplaced calendar", unplaced, { type: "postsArrived", position: january }, { position: january, placed: true }],
    ["later posts leave a placed calendar where it is", placed, { type: "postsArrived", position: january }, { position: december }],
    [
      "a month back clears the day and places the calendar",
      unplaced,
      { type: "monthMoved", delta: -1 },
      { position: { year: 2026, month: 10, selectedDay: undefined }, placed: true },
    ],
    ["a month on crosses the year", placed, { type: "monthMoved", delta: 1 }, { position: { year: 2027, month: 0, selectedDay: undefined } }],
    [
      "a day is selected in the shown month",
      unplaced,
      { type: "daySelected", day: "2026-12-24" },
      { position: { year: 2026, month: 11, selectedDay: "2026-12-24" }, placed: true },
    ],
    ["a platform filter is chosen", placed, { type: "filtered", filter: "threads" }, { filter: "threads", position: december }],
    ["an action runs without the last answer", { ...running, busy: false }, { type: "actionStarted" }, { busy: true, result: undefined }],
    [
      "a finished action shows its answer",
      running,
      { type: "actionFinished", result: { postId: "b", message: "完了" } },
      { busy: false, result: { postId: "b", message: "完了" } },
    ],
    ["publishing now waits for a second click", placed, { type: "publishAsked", postId: "b" }, { confirming: "b" }],
    ["the second click ends the wait", { ...placed, confirming: "b" }, { type: "publishConfirmed" }, { confirming: undefined }],
  ];

  it.each(table)("%s", (_name, state, action, expected) => {
    expect(calendarReducer(state, action)).toMatchObject(expected);
  });

  it("keeps the very state when later posts arrive, so nothing renders again", () => {
    expect(calendarReducer(placed, { type: "postsArrived", position: january })).toBe(placed);
  });
});
