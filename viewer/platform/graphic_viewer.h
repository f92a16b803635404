// The rendering layer's interface: a view that loads a G-code file, keeps
// which layers and moves are shown, and paints them; the engine object that
// makes views and the mouse tool that left-drags use.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

#define PATHSCOPE_RENDER_EXPORT __attribute__((visibility("default")))

namespace Kyt {

// Attributes of one move, in this order.
struct PATHSCOPE_RENDER_EXPORT VertexAttribute
{
    float flowRate = 0;    // mm³/s
    float lineWidth = 0;   // mm
    float layerHeight = 0; // mm
    float speed = 0;       // mm/s
    float fanSpeed = 0;    // 0..255
    float temperature = 0; // °C
    float layerTime = 0;   // s
};

// Declared beside the attributes; the viewer does not read them.
struct PATHSCOPE_RENDER_EXPORT GcodeActualVertex
{
    int32_t type = 0;
    double x = 0;
    double y = 0;
    double z = 0;
    double e = 0;
};

struct PATHSCOPE_RENDER_EXPORT TemperatureRange
{
    double layer = 0;
    float minimum = 0;
    float maximum = 0;
};

// What a left-drag in a view does.
enum MouseMode : int
{
    MouseMode_None = 0,   // rotates, as with no tool chosen
    MouseMode_Drag = 1,   // moves the camera across the view
    MouseMode_Scale = 2,  // zooms with the vertical drag
    MouseMode_Rotate = 3, // turns the camera around the print
};

class PATHSCOPE_RENDER_EXPORT GraphicViewer
{
public:
    virtual ~GraphicViewer() = default;

    virtual QWidget* GetWidget() = 0;                                                  // 1
    virtual void SwitchHomeView() = 0;                                                 // 2
    virtual void SetViewMode(bool perspective) = 0;                                    // 3
    virtual void ClearGcode() = 0;                                                     // 4: drops the loaded file
    virtual bool LoadGcode(const QString& path, const QString& options, void* context,
                           std::function<void(int)> progress) = 0;                     // 5
    virtual void GetStepRange(size_t& first, size_t& last) = 0;                        // 6
    virtual void GetLayerRange(size_t& first, size_t& last) = 0;                       // 7
    virtual void SetStepRange(const float& first, const float& last) = 0;              // 8
    virtual void SetCurrentStep(const int& step) = 0;                                  // 9
    virtual void SetLayerRange(const size_t& first, const size_t& last) = 0;           // 10
    virtual unsigned PreviousStep(size_t layer, unsigned step) = 0;                    // 11
    virtual unsigned NextStep(size_t layer, unsigned step) = 0;                        // 12
    virtual double GetCurrentLayerHeight() = 0;                                        // 13
    virtual void GetCurrentPosition(float& x, float& y, float& z, float& e) = 0;       // 14
    virtual void GetCurrentVertexAttribute(VertexAttribute& attribute) = 0;            // 15
    virtual void SetLineTypeVisible(std::vector<bool> visible) = 0;                    // 16
    virtual void SetNephogramType(int type) = 0;                                       // 17
    virtual void SetExtruderVisible(int extruder, bool visible) = 0;                   // 18
    virtual void GetValueRanges(std::vector<float>& minima, std::vector<float>& maxima) = 0; // 19
    virtual size_t GetLayerCount() = 0;                                                // 20
    virtual size_t GetMoveCount(int lineType) = 0;                                     // 21: -1 counts all
    virtual QImage RenderImage(const QSize& size) = 0;                                 // 22
    virtual bool GetBounds(float minimum[3], float maximum[3]) = 0;                    // 23: extrusions only
    virtual double GetLayerZ(size_t layer) = 0;                                        // 24
    // 25: true when the loaded file extruded by lengths of filament whose
    // diameter it does not give, so that widths and flows are measured by
    // an assumed one.
    virtual bool FilamentDiameterAssumed() { return false; }
};

class PATHSCOPE_RENDER_EXPORT GraphicEngine
{
public:
    // The view's render widget becomes a child of `parent`.
    std::shared_ptr<GraphicViewer> CreateView(QWidget* parent);
    static void SetMouseMode(MouseMode mode);
    static MouseMode GetMouseMode();
};

} // namespace Kyt
