// Declarations of the Cubism Web Framework operations the loader relies on,
// and no more. The framework's own sources are bundled as they ship; they
// are not written for this project's strict type checks, so the loader is
// checked against these declarations instead.

export interface CubismIdHandle {
  getString(): { s: string };
}

export interface CubismIdManager {
  getId(id: string): CubismIdHandle;
}

export declare enum LogLevel {
  LogLevel_Warning = 3,
}

export declare class Option {
  logFunction: (message: string) => void;
  loggingLevel: LogLevel;
}

export declare class CubismFramework {
  static startUp(option?: Option | null): boolean;
  static initialize(memorySize?: number): void;
  static getIdManager(): CubismIdManager;
}

export declare class csmVector<T> {
  constructor(initialCapacity?: number);
  pushBack(value: T): void;
  getSize(): number;
}

export declare class CubismModel {
  saveParameters(): void;
  loadParameters(): void;
  setParameterValueById(id: CubismIdHandle, value: number, weight?: number): void;
  update(): void;
  getCanvasWidth(): number;
  getCanvasHeight(): number;
  getParameterCount(): number;
  getParameterId(index: number): CubismIdHandle;
  getParameterMinimumValue(index: number): number;
  getParameterMaximumValue(index: number): number;
  getParameterDefaultValue(index: number): number;
  getParameterValueByIndex(index: number): number;
  getPartCount(): number;
  getPartOpacityByIndex(index: number): number;
}

export declare class CubismMoc {
  static create(bytes: ArrayBuffer, shouldCheckMocConsistency: boolean): CubismMoc | null;
  static delete(moc: CubismMoc): void;
  createModel(): CubismModel | null;
  deleteModel(model: CubismModel): void;
}

export declare class CubismMatrix44 {
  scale(x: number, y: number): void;
  scaleRelative(x: number, y: number): void;
  translateRelative(x: number, y: number): void;
  multiplyByMatrix(m: CubismMatrix44): void;
}

export declare class CubismModelMatrix extends CubismMatrix44 {
  constructor(width?: number, height?: number);
  setWidth(width: number): void;
}

export declare class CubismRenderer {
  static staticRelease(): void;
}

export declare class CubismRenderer_WebGL extends CubismRenderer {
  initialize(model: CubismModel, maskBufferCount?: number): void;
  setClippingMaskBufferSize(size: number): void;
  startUp(gl: WebGLRenderingContext): void;
  setIsPremultipliedAlpha(enable: boolean): void;
  bindTexture(slot: number, texture: WebGLTexture): void;
  setMvpMatrix(matrix: CubismMatrix44): void;
  setRenderState(fbo: WebGLFramebuffer | null, viewport: number[]): void;
  drawModel(): void;
  release(): void;
}

/** The one shader set every renderer of the page shares. */
export declare class CubismShader_WebGL {
  static getInstance(): CubismShader_WebGL;
  gl: WebGLRenderingContext | undefined;
  setGl(gl: WebGLRenderingContext): void;
}

export declare class BreathParameterData {
  constructor(id: CubismIdHandle, offset: number, peak: number, cycle: number, weight: number);
}

export declare class CubismBreath {
  static create(): CubismBreath;
  setParameters(parameters: csmVector<BreathParameterData>): void;
  updateParameters(model: CubismModel, seconds: number): void;
}

export declare class CubismEyeBlink {
  static create(modelSetting?: null): CubismEyeBlink;
  setParameterIds(ids: csmVector<CubismIdHandle>): void;
  updateParameters(model: CubismModel, seconds: number): void;
}

export declare class CubismMotion {
  static create(bytes: ArrayBuffer, length: number): CubismMotion | null;
  setEffectIds(eyeBlinkIds: csmVector<CubismIdHandle>, lipSyncIds: csmVector<CubismIdHandle>): void;
  setIsLoop(loop: boolean): void;
  setIsLoopFadeIn(loopFadeIn: boolean): void;
  setFadeInTime(seconds: number): void;
  setFadeOutTime(seconds: number): void;
}

export declare class CubismMotionManager {
  startMotionPriority(motion: CubismMotion, autoDelete: boolean, priority: number): number;
  updateMotion(model: CubismModel, seconds: number): boolean;
  isFinished(): boolean;
}

export declare class CubismPhysics {
  static create(bytes: ArrayBuffer, length: number): CubismPhysics | null;
  evaluate(model: CubismModel, seconds: number): void;
}
