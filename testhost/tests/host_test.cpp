// The application's side of the interface libraries: a data record of its own
// derived from the reflective record, a view written against the interfaces
// alone, and the convex hull of a model's points stored back in the record.
#include "../probe_view.h"

#include <convexa/convex_hull.h>
#include <nodehive/data_id.h>
#include <nodehive/kyt_data.h>
#include <nodehive/nodehive.h>

#include "../../datanodes/tests/qt_print.h"

#include <gtest/gtest.h>

using namespace Kyt;

namespace {

// One model on the plate: its hull sizes as fields, its points in a strict
// store reached through the sub-record methods.
class PlateModel : public KytData {
    Q_GADGET
    Q_PROPERTY(int hull_vertices READ hullVertices WRITE setHullVertices)
    Q_PROPERTY(int hull_triangles READ hullTriangles WRITE setHullTriangles)

public:
    explicit PlateModel(const std::shared_ptr<IDataId>& dataId)
        : KytData(dataId), m_points(std::make_shared<KytDataImpl>(false))
    {}

    int hullVertices() const { return m_hullVertices; }
    void setHullVertices(int count) { set(m_hullVertices, count, QStringLiteral("hull_vertices")); }
    int hullTriangles() const { return m_hullTriangles; }
    void setHullTriangles(int count) { set(m_hullTriangles, count, QStringLiteral("hull_triangles")); }

    Q_INVOKABLE bool get_data_points(const QString& id, QVariant& out) { return m_points->GetData(id, out); }
    Q_INVOKABLE bool change_data_points(DataChangeType type, const QString& id, const QVariant& value, void* extra)
    {
        return m_points->ChangeData(type, id, value, extra);
    }
    Q_INVOKABLE void add_observer_points(ObserverWeakPtr observer) { m_points->AddObserver(observer); }
    Q_INVOKABLE void remove_observer_points(ObserverWeakPtr observer) { m_points->RemoveObserver(observer); }

protected:
    const QMetaObject* metaObject() const override { return &staticMetaObject; }

private:
    void set(int& field, int value, const QString& name)
    {
        if (field == value)
            return;
        field = value;
        ExtraChange change{0, pendingExtra, QVariant()};
        NotifyChange(GetDataId()->CreateDataId(name)->GetFullId(), &change);
    }

    std::shared_ptr<KytDataImpl> m_points;
    int m_hullVertices = 0;
    int m_hullTriangles = 0;
};

} // namespace

TEST(TestHost, ComputesAModelsHullAndShowsItThroughTheDataRecord)
{
    Nodehive::Init();
    auto root = std::make_shared<DataIdImpl>(QStringLiteral("plate"), QString());
    auto model = std::make_shared<PlateModel>(root->CreateDataId(QStringLiteral("#model")));
    ASSERT_EQ(model->GetDataId()->GetFullId(), QStringLiteral("plate#model"));
    auto view = std::make_shared<ProbeView>(model);
    model->AddObserver(view);

    // The corners of a 20 mm cube and its centre, entered point by point.
    int count = 0;
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            for (int z = 0; z < 2; ++z)
                ASSERT_TRUE(model->ChangeData(DataChangeAdd, QStringLiteral("plate#model#points#%1").arg(count++),
                                              QVariantList{20.0 * x, 20.0 * y, 20.0 * z}, nullptr));
    ASSERT_TRUE(model->ChangeData(DataChangeAdd, QStringLiteral("plate#model#points#%1").arg(count++),
                                  QVariantList{10.0, 10.0, 10.0}, nullptr));
    ASSERT_EQ(view->Refreshes().size(), std::size_t(count));
    for (const ProbeView::Refresh& refresh : view->Refreshes())
        EXPECT_TRUE(refresh.read) << refresh.id.toStdString() << " could not be read back in the notification";

    // Read the points back through the record and hull them.
    Eigen::MatrixXd points(count, 3);
    for (int i = 0; i < count; ++i) {
        QVariant point;
        ASSERT_TRUE(model->GetData(QStringLiteral("plate#model#points#%1").arg(i), point));
        const QVariantList xyz = point.toList();
        ASSERT_EQ(xyz.size(), 3);
        for (int k = 0; k < 3; ++k)
            points(i, k) = xyz[k].toDouble();
    }
    Eigen::MatrixXd vertices;
    Eigen::MatrixXi triangles;
    calculateConvexHull(points, vertices, triangles);
    ASSERT_TRUE(view->Edit(QStringLiteral("plate#model#hull_vertices"), int(vertices.rows())));
    ASSERT_TRUE(view->Edit(QStringLiteral("plate#model#hull_triangles"), int(triangles.rows())));

    EXPECT_EQ(model->hullVertices(), 8);
    EXPECT_EQ(model->hullTriangles(), 12);
    EXPECT_EQ(view->OwnEchoes(), 2);
    const ProbeView::Refresh& last = view->Refreshes().back();
    EXPECT_EQ(last.id, QStringLiteral("plate#model#hull_triangles"));
    EXPECT_TRUE(last.read);
    EXPECT_EQ(last.value, QVariant(12));

    // Once the view is gone the record skips it.
    model->RemoveObserver(view);
    std::weak_ptr<ProbeView> gone = view;
    view.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(model->ChangeData(DataChangeModify, QStringLiteral("plate#model#hull_vertices"), 9, nullptr));
}

#include "host_test.moc"
