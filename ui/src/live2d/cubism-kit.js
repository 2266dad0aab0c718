// The Cubism Web Framework classes the loader uses, taken by path from the
// official framework sources in the pinned npm package; the build bundles
// them into the loader module. Their declarations are in cubism-kit.d.ts.
export { CubismFramework, LogLevel, Option } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/live2dcubismframework";
export { CubismMoc } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/model/cubismmoc";
export { CubismModel } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/model/cubismmodel";
export { CubismRenderer } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/rendering/cubismrenderer";
export { CubismRenderer_WebGL, CubismShader_WebGL } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/rendering/cubismrenderer_webgl";
export { BreathParameterData, CubismBreath } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/effect/cubismbreath";
export { CubismEyeBlink } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/effect/cubismeyeblink";
export { CubismMotionManager } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/motion/cubismmotionmanager";
export { CubismMotion } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/motion/cubismmotion";
export { CubismPhysics } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/physics/cubismphysics";
export { CubismModelMatrix } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/math/cubismmodelmatrix";
export { CubismMatrix44 } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/math/cubismmatrix44";
export { csmVector } from "phaser3-rex-plugins/plugins/gameobjects/live2d/framework/src/type/csmvector";
