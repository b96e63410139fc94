// The filter runtime on the 2-D WebGL renderer and its filter collection. Both are large, so they
// are imported only when the first filter preview is asked for.
import type { Application } from "pixi.js";
import type { FilterInstance, FilterRuntime } from "./filterRenderer";

const WIDTH = 640;
const HEIGHT = 360;

function webglAvailable(): boolean {
  if (typeof document === "undefined") return false;
  const probe = document.createElement("canvas");
  try {
    return (probe.getContext("webgl2") ?? probe.getContext("webgl")) !== null;
  } catch {
    return false;
  }
}

export async function loadPixiFilterRuntime(): Promise<FilterRuntime> {
  if (!webglAvailable()) throw new Error("WebGL is unavailable");
  const [pixi, filters] = await Promise.all([import("pixi.js"), import("pixi-filters")]);
  const app: Application = new pixi.Application();
  await app.init({
    canvas: document.createElement("canvas"),
    width: WIDTH,
    height: HEIGHT,
    resolution: 1,
    antialias: true,
    autoDensity: false,
    autoStart: false,
    background: "#081628",
    preference: "webgl",
    preserveDrawingBuffer: true,
  });
  app.ticker.stop();

  const scene = () =>
    new pixi.Graphics()
      .rect(0, 0, WIDTH, HEIGHT)
      .fill(0x173f62)
      .circle(505, 72, 66)
      .fill(0xffd166)
      .rect(0, 215, 640, 145)
      .fill(0x102638)
      .roundRect(205, 82, 220, 238, 110)
      .fill(0xe5f4ff)
      .circle(315, 145, 54)
      .fill(0xff8c69)
      .roundRect(272, 192, 86, 106, 35)
      .fill(0x5bd3c7)
      .roundRect(55, 55, 120, 32, 16)
      .fill(0xff4f8b);

  return {
    collection: filters as unknown as Readonly<Record<string, unknown>>,
    isFilterClass: (value): value is new (options: Record<string, unknown>) => FilterInstance => typeof value === "function" && value.prototype instanceof pixi.Filter,
    draw(filter) {
      const picture = scene();
      picture.filters = [filter as unknown as InstanceType<typeof pixi.Filter>];
      app.stage.addChild(picture);
      try {
        app.render();
        return app.canvas.toDataURL("image/png");
      } finally {
        app.stage.removeChild(picture);
        picture.destroy();
      }
    },
  };
}
