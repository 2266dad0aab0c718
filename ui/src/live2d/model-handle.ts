// One Live2D model on one canvas: created from the moc bytes and textures,
// animated on every animation frame (idle motion, breath, eye blink,
// physics), posed with the chosen parameter values, drawn with zoom and pan.

import {
  BreathParameterData,
  csmVector,
  CubismBreath,
  CubismEyeBlink,
  CubismFramework,
  CubismMatrix44,
  CubismMoc,
  CubismModel,
  CubismModelMatrix,
  CubismMotion,
  CubismMotionManager,
  CubismPhysics,
  CubismRenderer,
  CubismRenderer_WebGL,
  CubismShader_WebGL,
  LogLevel,
  Option,
  type CubismIdHandle,
} from "./cubism-kit.js";
import { watchWindowFocus } from "../util/window-focus";
import type { ParameterRanges, ParameterValues } from "./expression";
import { mocLooksReadable } from "./moc-check";

const CLIPPING_MASK_SIZE = 2048;
const MASK_BUFFERS = 2;
const MIN_ZOOM = 0.2;
const MAX_ZOOM = 6;
const MAX_STEP_SECONDS = 0.1;
const FIRST_STEP_SECONDS = 0.016;
// The first drawings are timed to the end of their rasterising: where one
// takes longer than SLOW_DRAW_MS (a rasteriser on the processor, where a
// frame of the model with its clipping masks costs about a quarter of a
// processor second), the motion plays at SLOW_FPS, so that it costs no more
// than the compositor's own animations do there.
const TIMED_DRAWS = 5;
const SLOW_DRAW_MS = 8;
const SLOW_FPS = 5;

// Parameter, offset, peak, cycle in seconds, weight.
const BREATH: Array<[string, number, number, number, number]> = [
  ["ParamAngleX", 0, 15, 6.5345, 0.5],
  ["ParamAngleY", 0, 8, 3.5345, 0.5],
  ["ParamAngleZ", 0, 10, 5.5345, 0.5],
  ["ParamBodyAngleX", 0, 4, 15.5345, 0.5],
  ["ParamBreath", 0.5, 0.5, 3.2345, 0.5],
];

interface CoreGlobal {
  Memory?: { initializeAmountOfMemory?: (bytes: number) => void };
  Version: { csmGetLatestMocVersion(): number };
  Logging: { csmSetLogFunction(log: (message: string) => void): void };
}

const loadedCore = () => (globalThis as { Live2DCubismCore?: CoreGlobal }).Live2DCubismCore;

function core(): CoreGlobal {
  const found = loadedCore();
  if (!found) throw new Error("Live2D Cubism Core is not loaded");
  return found;
}

const logToConsole = (message: string) => console.warn("[live2d]", message);

// The Core (4.2) and the framework (4-r.7) come from different releases.
// Where they disagree, this is the one place that bridges them:
// - the framework's initialize asks the Core to size its memory, which this
//   Core does by itself and offers no call for;
// - this framework has no getParameterId, which the parameter ranges need;
// - the Core has no moc consistency check, so it stays off and
//   mocLooksReadable stands in for it;
// - the framework compiles its shaders once per page for the first WebGL
//   context, so a renderer on a new canvas has them compiled anew.
function bridgeKitGaps(): void {
  bridgeCore();
  const model = CubismModel.prototype as CubismModel & {
    _model: { parameters: { ids: string[] } };
  };
  if (typeof model.getParameterId !== "function") {
    model.getParameterId = function (this: typeof model, index: number) {
      return CubismFramework.getIdManager().getId(this._model.parameters.ids[index]);
    };
  }
}

function bridgeCore(): void {
  const memory = (core().Memory ??= {});
  memory.initializeAmountOfMemory ??= () => {};
}

// The Core is loaded when the first model needs it, not with the page. A moc
// the Core accepted but could not really read can leave the Core's memory
// damaged, so that it refuses every later model. After any failed model the
// page runs the Core script once more: later models get a fresh Core, while
// models made before keep the instance they were made with.
let freshCore: Promise<void> | null = null;
let firstCore: Promise<void> | null = null;

// The Core has room for one log function: the framework's start-up hands it
// the first Core's; a fresh Core gets it here.
function loadCore(fresh: boolean): Promise<void> {
  return new Promise<void>((resolve) => {
    const script = document.createElement("script");
    script.onload = script.onerror = () => {
      script.remove();
      // Left unloaded, core() says so when the model is made.
      if (!loadedCore()) return resolve();
      bridgeCore();
      if (fresh) core().Logging.csmSetLogFunction(logToConsole);
      resolve();
    };
    script.src = "/live2dcubismcore.min.js";
    document.head.append(script);
  });
}

/** Resolves once the Core is loaded and fit for a new model. */
export function coreReady(): Promise<void> {
  if (freshCore) return freshCore;
  if (!loadedCore()) {
    firstCore ??= loadCore(false).finally(() => (firstCore = null));
    return firstCore;
  }
  return Promise.resolve();
}

function useShadersOf(gl: WebGLRenderingContext): void {
  const shaders = CubismShader_WebGL.getInstance();
  if (!shaders.gl || shaders.gl === gl) return;
  CubismRenderer.staticRelease();
  CubismShader_WebGL.getInstance().setGl(gl);
}

let started = false;

function startFramework(): void {
  if (started) return;
  bridgeKitGaps();
  const option = new Option();
  option.logFunction = logToConsole;
  option.loggingLevel = LogLevel.LogLevel_Warning;
  CubismFramework.startUp(option);
  CubismFramework.initialize();
  started = true;
}

const idOf = (id: string) => CubismFramework.getIdManager().getId(id);

function idVector(ids: string[]): csmVector<CubismIdHandle> {
  const vector = new csmVector<CubismIdHandle>();
  for (const id of ids) vector.pushBack(idOf(id));
  return vector;
}

function createModel(mocBytes: ArrayBuffer): { moc: CubismMoc; model: CubismModel } {
  const unreadable = "CubismMoc.create failed — unsupported moc3?";
  if (!mocLooksReadable(mocBytes, core().Version.csmGetLatestMocVersion()))
    throw new Error(unreadable);
  let moc: CubismMoc | null = null;
  try {
    moc = CubismMoc.create(mocBytes, false);
  } catch (err) {
    console.warn("[live2d] moc rejected", err);
  }
  if (!moc) {
    freshCore = loadCore(true).finally(() => (freshCore = null));
    throw new Error(unreadable);
  }
  let model: CubismModel | null = null;
  try {
    model = moc.createModel();
  } catch (err) {
    console.warn("[live2d] model creation threw", err);
  }
  // A model without parts came from data the Core only seemed to read. Its
  // memory is not handed back: the Core instance that holds it is replaced.
  if (!model || model.getPartCount() === 0) {
    freshCore = loadCore(true).finally(() => (freshCore = null));
    throw new Error("createModel failed");
  }
  return { moc, model };
}

function uploadTexture(gl: WebGLRenderingContext, image: HTMLImageElement): WebGLTexture {
  const texture = gl.createTexture();
  if (!texture) throw new Error("WebGL unavailable");
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, 1);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
  gl.generateMipmap(gl.TEXTURE_2D);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.bindTexture(gl.TEXTURE_2D, null);
  return texture;
}

export class ModelHandle {
  error: string | null = null;
  readonly stats: { parts: number; parameters: number };

  private readonly renderer = new CubismRenderer_WebGL();
  private readonly textures: WebGLTexture[] = [];
  private readonly breath = CubismBreath.create();
  private readonly eyeBlink: CubismEyeBlink | null = null;
  private readonly eyeBlinkIds: csmVector<CubismIdHandle>;
  private readonly motions = new CubismMotionManager();
  private readonly modelMatrix: CubismModelMatrix;
  private idleMotion: CubismMotion | null = null;
  private physics: CubismPhysics | null = null;
  private zoom = 1;
  private panX = 0;
  private panY = 0;
  private chosen: ParameterValues = {};
  private frameRequest: number | null = null;
  private lastFrameTime = 0;
  private frameMs = 0; // between drawings of the motion; 0: every display frame
  private readonly drawTimes: number[] = [];
  // Frames run only while started, while the canvas is on screen, while the
  // page is shown and while the member is in the window.
  private running = false;
  private onScreen = true;
  private screenWatch: IntersectionObserver | null = null;
  private readonly pageWatch = () => (document.hidden ? this.pause() : this.resume());
  private focusWatch: (() => void) | null = null;
  // What the last drawing showed; a frame that would show the same draws nothing.
  private shownPose: Float32Array | null = null;
  private shownView = "";
  private nextPose: Float32Array | null = null;

  private constructor(
    readonly canvas: HTMLCanvasElement,
    private readonly gl: WebGLRenderingContext,
    private readonly moc: CubismMoc,
    private readonly model: CubismModel,
    images: HTMLImageElement[],
    eyeBlinkIds: string[],
  ) {
    this.renderer.initialize(model, MASK_BUFFERS);
    this.renderer.setClippingMaskBufferSize(CLIPPING_MASK_SIZE);
    useShadersOf(gl);
    this.renderer.startUp(gl);
    this.renderer.setIsPremultipliedAlpha(true);
    images.forEach((image, slot) => {
      const texture = uploadTexture(gl, image);
      this.textures.push(texture);
      this.renderer.bindTexture(slot, texture);
    });

    const breath = new csmVector<BreathParameterData>();
    for (const [id, offset, peak, cycle, weight] of BREATH)
      breath.pushBack(new BreathParameterData(idOf(id), offset, peak, cycle, weight));
    this.breath.setParameters(breath);
    this.eyeBlinkIds = idVector(eyeBlinkIds);
    if (eyeBlinkIds.length > 0) {
      this.eyeBlink = CubismEyeBlink.create(null);
      this.eyeBlink.setParameterIds(this.eyeBlinkIds);
    }
    this.modelMatrix = new CubismModelMatrix(model.getCanvasWidth(), model.getCanvasHeight());
    this.stats = { parts: model.getPartCount(), parameters: model.getParameterCount() };
  }

  /** Fails with the loader's texts; a failure leaves nothing of the model behind. */
  static create(
    mocBytes: ArrayBuffer,
    images: HTMLImageElement[],
    canvas: HTMLCanvasElement,
    eyeBlinkIds: string[],
  ): ModelHandle {
    startFramework();
    const gl = canvas.getContext("webgl", {
      alpha: true,
      premultipliedAlpha: true,
      antialias: true,
    });
    if (!gl) throw new Error("WebGL unavailable");
    const { moc, model } = createModel(mocBytes);
    model.saveParameters();
    let handle: ModelHandle;
    try {
      handle = new ModelHandle(canvas, gl, moc, model, images, eyeBlinkIds);
    } catch (err) {
      moc.deleteModel(model);
      CubismMoc.delete(moc);
      throw err;
    }
    handle.resetParams();
    return handle;
  }

  setParams(values: ParameterValues): void {
    this.chosen = { ...values };
    this.applyChosen();
    this.drawSoon();
  }

  setZoom(zoom: number): void {
    this.zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
    this.drawSoon();
  }

  panBy(dx: number, dy: number): void {
    this.panX += dx;
    this.panY += dy;
    this.drawSoon();
  }

  resetView(): void {
    this.zoom = 1;
    this.panX = 0;
    this.panY = 0;
    this.drawSoon();
  }

  playMotion(bytes: ArrayBuffer, loop: boolean): void {
    let motion: CubismMotion | null = null;
    try {
      motion = CubismMotion.create(bytes, bytes.byteLength);
    } catch (err) {
      console.warn("[live2d] motion failed to parse", err);
    }
    if (!motion) return;
    motion.setEffectIds(this.eyeBlinkIds, new csmVector<CubismIdHandle>());
    if (loop) {
      motion.setIsLoop(true);
      motion.setIsLoopFadeIn(false);
      motion.setFadeInTime(0.5);
      motion.setFadeOutTime(0);
      this.idleMotion = motion;
      this.motions.startMotionPriority(motion, false, 1);
    } else {
      motion.setFadeInTime(0.3);
      motion.setFadeOutTime(0.3);
      this.motions.startMotionPriority(motion, false, 2);
    }
  }

  setPhysics(bytes: ArrayBuffer): void {
    this.physics = null;
    try {
      this.physics = CubismPhysics.create(bytes, bytes.byteLength);
    } catch (err) {
      console.warn("[live2d] physics failed to parse", err);
    }
  }

  start(): void {
    this.running = true;
    if (!this.screenWatch) document.addEventListener("visibilitychange", this.pageWatch);
    this.focusWatch ??= watchWindowFocus((focused) => (focused ? this.resume() : this.pause()));
    if (!this.screenWatch && typeof IntersectionObserver !== "undefined") {
      this.screenWatch = new IntersectionObserver((entries) => {
        this.onScreen = entries[entries.length - 1].isIntersecting;
        if (this.onScreen) this.resume();
        else this.pause();
      });
      this.screenWatch.observe(this.canvas);
    }
    this.resume();
  }

  stop(): void {
    this.running = false;
    this.pause();
  }

  private resume(): void {
    if (this.frameRequest !== null || !this.running || !this.onScreen) return;
    if (document.hidden || !document.hasFocus()) return;
    this.lastFrameTime = 0;
    this.frameRequest = requestAnimationFrame((t) => this.frame(t));
  }

  private pause(): void {
    if (this.frameRequest === null) return;
    cancelAnimationFrame(this.frameRequest);
    this.frameRequest = null;
  }

  resetParams(): void {
    this.chosen = {};
    this.model.loadParameters();
    this.drawSoon();
  }

  // While frames run, the next one draws the change: pointer moves and
  // wheel turns faster than the display then cost one drawing per frame.
  private drawSoon(): void {
    if (this.frameRequest === null) this.draw();
  }

  parameterRanges(): ParameterRanges {
    const ranges: ParameterRanges = {};
    for (let i = 0; i < this.model.getParameterCount(); i++) {
      const id = this.model.getParameterId(i).getString().s;
      if (!id) continue;
      ranges[id] = {
        min: this.model.getParameterMinimumValue(i),
        max: this.model.getParameterMaximumValue(i),
        default: this.model.getParameterDefaultValue(i),
      };
    }
    return ranges;
  }

  draw(): void {
    const timed = this.drawTimes.length < TIMED_DRAWS;
    const started = timed ? performance.now() : 0;
    this.drawModel();
    if (!timed) return;
    this.gl.finish();
    this.drawTimes.push(performance.now() - started);
    if (this.drawTimes.length < TIMED_DRAWS) return;
    const sorted = [...this.drawTimes].sort((a, b) => a - b);
    if (sorted[TIMED_DRAWS >> 1] > SLOW_DRAW_MS) this.frameMs = 1000 / SLOW_FPS;
  }

  private drawModel(): void {
    const { gl, canvas, model } = this;
    model.update();
    this.sizeCanvas();
    const { width, height } = canvas;
    gl.viewport(0, 0, width, height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);

    const projection = new CubismMatrix44();
    if (model.getCanvasWidth() > 1 && width < height) {
      this.modelMatrix.setWidth(2);
      projection.scale(1, width / height);
    } else {
      projection.scale(height / width, 1);
    }
    projection.scaleRelative(this.zoom, this.zoom);
    projection.translateRelative(this.panX, this.panY);
    projection.multiplyByMatrix(this.modelMatrix);

    useShadersOf(gl);
    this.renderer.setMvpMatrix(projection);
    this.renderer.setRenderState(null, [0, 0, width, height]);
    this.renderer.drawModel();
    this.shownPose = this.pose(this.shownPose);
    this.shownView = this.view();
  }

  destroy(): void {
    this.stop();
    document.removeEventListener("visibilitychange", this.pageWatch);
    this.focusWatch?.();
    this.focusWatch = null;
    this.screenWatch?.disconnect();
    this.screenWatch = null;
    this.renderer.release();
    for (const texture of this.textures) this.gl.deleteTexture(texture);
    this.textures.length = 0;
    this.moc.deleteModel(this.model);
    CubismMoc.delete(this.moc);
  }

  private frame(timestamp: number): void {
    if (this.lastFrameTime !== 0 && timestamp - this.lastFrameTime < this.frameMs - 1) {
      this.frameRequest = requestAnimationFrame((t) => this.frame(t));
      return;
    }
    const step =
      this.lastFrameTime === 0
        ? FIRST_STEP_SECONDS
        : Math.min((timestamp - this.lastFrameTime) / 1000, MAX_STEP_SECONDS);
    this.lastFrameTime = timestamp;
    try {
      this.model.loadParameters();
      if (!this.motions.updateMotion(this.model, step)) this.breath.updateParameters(this.model, step);
      if (this.motions.isFinished() && this.idleMotion)
        this.motions.startMotionPriority(this.idleMotion, false, 1);
      this.eyeBlink?.updateParameters(this.model, step);
      this.applyChosen();
      this.physics?.evaluate(this.model, step);
      if (!this.showsTheSame()) this.draw();
      this.error = null;
    } catch (err) {
      this.error = String(err);
      console.error("[live2d] frame failed", err);
    }
    this.frameRequest = requestAnimationFrame((t) => this.frame(t));
  }

  private applyChosen(): void {
    for (const [id, value] of Object.entries(this.chosen))
      this.model.setParameterValueById(idOf(id), value);
  }

  // The parameter values and part opacities the model would be drawn with.
  private pose(into: Float32Array | null): Float32Array {
    const params = this.model.getParameterCount();
    const parts = this.model.getPartCount();
    const out = into?.length === params + parts ? into : new Float32Array(params + parts);
    for (let i = 0; i < params; i++) out[i] = this.model.getParameterValueByIndex(i);
    for (let i = 0; i < parts; i++) out[params + i] = this.model.getPartOpacityByIndex(i);
    return out;
  }

  private view(): string {
    const [width, height] = this.backingSize();
    return `${this.zoom} ${this.panX} ${this.panY} ${width} ${height}`;
  }

  private showsTheSame(): boolean {
    const shown = this.shownPose;
    if (!shown || this.view() !== this.shownView) return false;
    const now = (this.nextPose = this.pose(this.nextPose));
    return now.length === shown.length && now.every((v, i) => v === shown[i]);
  }

  private backingSize(): [number, number] {
    const ratio = window.devicePixelRatio || 1;
    const box = this.canvas.getBoundingClientRect();
    return [Math.max(1, Math.round(box.width * ratio)), Math.max(1, Math.round(box.height * ratio))];
  }

  private sizeCanvas(): void {
    const [width, height] = this.backingSize();
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
  }
}
